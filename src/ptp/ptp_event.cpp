#include "ptp/ptp_event.h"

#include "ptp/ptp_container_header.h"
#include "ptp/ptp_hex_text.h"
#include "ptp/ptp_record_description.h"

namespace lumeport {

std::optional<PTPEvent> PTPEvent::fromData(ByteView data) {
    if (data.size() < kPTPContainerHeaderLength) return std::nullopt;
    PTPEvent event;
    event.eventCode = readLittleEndianUnchecked<std::uint16_t>(data, kPTPContainerCodeOffset);
    event.transactionID = readLittleEndianUnchecked<std::uint32_t>(data, kPTPContainerTransactionIDOffset);
    event.parameters = readContainerParameters(data);
    return event;
}

std::string PTPEvent::eventCodeHex() const { return hexView(eventCode); }
std::string PTPEvent::transactionIDHex() const { return hexView(transactionID); }
std::vector<std::string> PTPEvent::parametersHex() const { return hexViews(parameters); }

std::string PTPEvent::description() const {
    return ptpRecordDescription("eventCode", eventCode, transactionID, parameters);
}

} // namespace lumeport
