#pragma once

#include "ptp/operation_result.h"
#include "ptp/ptp_operation_response.h"
#include "ptp/ptp_receive_data.h"

#include <optional>

namespace lumeport {

// The parts of a command's completion that the live-view states look at.
struct PTPAnswer {
    std::optional<PTPOperationResponse> response;
    PTPReceiveDataPtr data;

    // A response is present and its code is PTPResponseCodeOK.
    bool isOK() const { return hasCode(PTPResponseCode::PTPResponseCodeOK); }
    // A response is present and its code maps to `code`.
    bool hasCode(PTPResponseCode code) const { return response && response->ptpResponseCode() == code; }

    // The dataset when it is present and a `Dataset`, otherwise nullptr.
    template <class Dataset>
    std::shared_ptr<const Dataset> find() const {
        return receiveDataAs<Dataset>(data);
    }
};

// The step result of a completion: no response is a failure with `other`,
// PTPResponseCodeOK a success, any other code (also one this system does not
// know) a failure with `device` and the response. The data is not looked at.
OperationResult stepResult(const std::optional<PTPOperationResponse>& response);

} // namespace lumeport
