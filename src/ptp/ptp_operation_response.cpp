#include "ptp/ptp_operation_response.h"

#include "ptp/ptp_container_header.h"
#include "ptp/ptp_hex_text.h"
#include "ptp/ptp_record_description.h"

namespace lumeport {

namespace {
constexpr std::size_t kMaximumLength = kPTPContainerHeaderLength + 4 * 5;
} // namespace

std::optional<PTPOperationResponse> PTPOperationResponse::fromData(ByteView data) {
    if (data.size() < kPTPContainerHeaderLength || data.size() > kMaximumLength) return std::nullopt;
    PTPOperationResponse response;
    response.responseCode = readLittleEndianUnchecked<std::uint16_t>(data, kPTPContainerCodeOffset);
    response.transactionID = readLittleEndianUnchecked<std::uint32_t>(data, kPTPContainerTransactionIDOffset);
    response.parameters = readContainerParameters(data);
    return response;
}

std::string PTPOperationResponse::responseCodeHex() const { return hexView(responseCode); }
std::string PTPOperationResponse::transactionIDHex() const { return hexView(transactionID); }
std::vector<std::string> PTPOperationResponse::parametersHex() const { return hexViews(parameters); }

std::string PTPOperationResponse::description() const {
    return ptpRecordDescription("responseCode", responseCode, transactionID, parameters);
}

} // namespace lumeport
