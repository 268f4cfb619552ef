#include "ptp/ptp_operation_request.h"

#include "ptp/ptp_container_header.h"
#include "ptp/ptp_hex_text.h"
#include "ptp/ptp_record_description.h"

namespace lumeport {

namespace {
constexpr std::uint16_t kCommandBlockType = 1;
} // namespace

ByteBuffer PTPOperationRequest::commandBuffer() const {
    const std::size_t length = kPTPContainerHeaderLength + 4 * parameters.size();
    ByteBuffer buffer;
    buffer.reserve(length);
    appendLittleEndian(buffer, static_cast<std::uint32_t>(length));
    appendLittleEndian(buffer, kCommandBlockType);
    appendLittleEndian(buffer, operationCode);
    appendLittleEndian(buffer, transactionID);
    for (std::uint32_t parameter : parameters) appendLittleEndian(buffer, parameter);
    return buffer;
}

std::string PTPOperationRequest::operationCodeHex() const { return hexView(operationCode); }
std::string PTPOperationRequest::transactionIDHex() const { return hexView(transactionID); }
std::vector<std::string> PTPOperationRequest::parametersHex() const { return hexViews(parameters); }

std::string PTPOperationRequest::description() const {
    return ptpRecordDescription("operationCode", operationCode, transactionID, parameters);
}

} // namespace lumeport
