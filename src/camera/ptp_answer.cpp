/*
 * Reduces a response to success or failure, keeping the response in a device failure so that later
 * checks can read its code.
 */
#include "camera/ptp_answer.h"

namespace lumeport {

OperationResult stepResult(const std::optional<PTPOperationResponse>& response) {
    if (!response) return OperationResult::failure(OperationError::other());
    if (response->ptpResponseCode() == PTPResponseCode::PTPResponseCodeOK) return OperationResult::success();
    return OperationResult::failure(OperationError::device(response));
}

} // namespace lumeport
