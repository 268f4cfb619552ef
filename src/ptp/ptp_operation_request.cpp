/*
 * Encodes an operation request as a command container and gives its values as hexadecimal text.
 */
#include "ptp/ptp_operation_request.h"

#include "ptp/ptp_container.h"
#include "ptp/ptp_hex_text.h"
#include "ptp/ptp_record_description.h"

namespace lumeport {

ByteBuffer PTPOperationRequest::commandBuffer() const {
    // The stored transaction ID is written as it stands, 0 if the two-argument constructor was
    // used. Two parameters make a container of 20 bytes.
    return encodePTPBlock(PTPContainerType::Command, operationCode, transactionID, parameters);
}

std::string PTPOperationRequest::operationCodeHex() const { return hexView(operationCode); }
std::string PTPOperationRequest::transactionIDHex() const { return hexView(transactionID); }
std::vector<std::string> PTPOperationRequest::parametersHex() const { return hexViews(parameters); }

std::string PTPOperationRequest::description() const {
    return ptpRecordDescription("operationCode", operationCode, transactionID, parameters);
}

} // namespace lumeport
