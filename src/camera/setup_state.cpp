/*
 * Decides from a setup state or a step's result whether setup may be tried and whether it may go
 * on after a refusal. Both decisions depend on the response kept in a device error; a failure
 * without one counts as a no.
 */
#include "camera/setup_state.h"

#include <algorithm>

namespace lumeport {

std::string SetupState::description() const {
    switch (kind_) {
        // A failure without a stored error gives "failed()".
        case Kind::failed: return "failed(" + (error_ ? error_->description() : std::string()) + ")";
        case Kind::initial: return "initial";
        case Kind::settingUp: return "settingUp";
        case Kind::completed: return "completed";
    }
    return {};
}

bool shouldTryLiveViewSetUp(const SetupState& state) {
    switch (state.kind()) {
        case SetupState::Kind::initial: return true;
        case SetupState::Kind::settingUp:
        case SetupState::Kind::completed: return false;
        case SetupState::Kind::failed: {
            const auto& error = state.error();
            if (!error || error->kind() != OperationError::Kind::device || !error->response()) return false;
            const PTPResponseCode code = error->response()->ptpResponseCode();
            // Only these two refusals allow another try: failed with DeviceBusy gives true, failed
            // with any other code false.
            return code == PTPResponseCode::PTPResponseCodeAccessDenied ||
                   code == PTPResponseCode::PTPResponseCodeDeviceBusy;
        }
    }
    return false;
}

bool isContinuingSetupResponse(const PTPOperationResponse& response) {
    return std::ranges::find(continuesLiveViewSettingUpCodes, response.ptpResponseCode()) !=
           continuesLiveViewSettingUpCodes.end();
}

bool continuesLiveViewSettingUp(const OperationResult& result) {
    const auto& error = result.error();
    // The checks run left to right, so the response is dereferenced only once it is known to
    // exist. A result without an error gives false.
    return error && error->kind() == OperationError::Kind::device && error->response() &&
           isContinuingSetupResponse(*error->response());
}

} // namespace lumeport
