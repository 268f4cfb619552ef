/*
 * Reads a camera's response container within a fixed size limit and gives its values as
 * hexadecimal text.
 */
#include "ptp/ptp_operation_response.h"

#include "ptp/ptp_container.h"
#include "ptp/ptp_hex_text.h"
#include "ptp/ptp_record_description.h"

namespace lumeport {

namespace {
constexpr std::size_t kMaximumLength = kPTPContainerHeaderLength + 4 * kPTPMaxOperationParameters;
} // namespace

std::optional<PTPOperationResponse> PTPOperationResponse::fromData(ByteView data) {
    // The limit is checked here because the field reader is shared with events, which may carry
    // more parameters. 32 bytes pass and 33 do not; 30 bytes give (30 - 12) / 4 = 4 parameters,
    // and the last two bytes are dropped.
    if (data.size() > kMaximumLength) return std::nullopt;
    auto fields = readPTPContainerFields(data);
    if (!fields) return std::nullopt;
    return PTPOperationResponse{fields->code, fields->transactionID, std::move(fields->parameters)};
}

std::string PTPOperationResponse::responseCodeHex() const { return hexView(responseCode); }
std::string PTPOperationResponse::transactionIDHex() const { return hexView(transactionID); }
std::vector<std::string> PTPOperationResponse::parametersHex() const { return hexViews(parameters); }

std::string PTPOperationResponse::description() const {
    return ptpRecordDescription("responseCode", responseCode, transactionID, parameters);
}

} // namespace lumeport
