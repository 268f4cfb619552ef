/*
 * Turns the bytes of an event container into a PTPEvent and gives its values as hexadecimal text,
 * leaving the byte layout and the text layout to helpers shared with requests and responses.
 */
#include "ptp/ptp_event.h"

#include "ptp/ptp_container.h"
#include "ptp/ptp_hex_text.h"
#include "ptp/ptp_record_description.h"

namespace lumeport {

std::optional<PTPEvent> PTPEvent::fromData(ByteView data) {
    auto fields = readPTPContainerFields(data);
    if (!fields) return std::nullopt;
    return PTPEvent{fields->code, fields->transactionID, std::move(fields->parameters)};
}

// The 16-bit code widens to hexView's 32-bit argument without changing its digits.
std::string PTPEvent::eventCodeHex() const { return hexView(eventCode); }
std::string PTPEvent::transactionIDHex() const { return hexView(transactionID); }
std::vector<std::string> PTPEvent::parametersHex() const { return hexViews(parameters); }

std::string PTPEvent::description() const {
    return ptpRecordDescription("eventCode", eventCode, transactionID, parameters);
}

} // namespace lumeport
