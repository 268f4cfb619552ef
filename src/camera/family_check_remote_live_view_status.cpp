/*
 * Asks the camera a single question while the request flag is taken and lets the answer choose the
 * strategy's next state, even if this state is gone by then.
 */
#include "camera/family_check_remote_live_view_status.h"

#include "camera/camera_strategy.h"
#include "ptp/live_view_status.h"
#include "ptp/ptp_commands.h"

namespace lumeport {

void FamilyCheckRemoteLiveViewStatus::execute(const std::shared_ptr<CameraStrategy>& context) {
    if (!needsRequestRemoteLiveViewStatus_.take()) return;
    auto delegate = ptpDelegate();
    if (!delegate) return;
    // The handler may keep this reference without the state: the family templates pass in a record
    // with static storage.
    const LiveViewFamily& family = family_;
    delegate->ptpRequest(
        std::make_shared<CheckRemoteLiveViewStatus>(),
        onAnswer([weak = weakSelf<FamilyCheckRemoteLiveViewStatus>(), context, &family](const PTPAnswer& answer) {
            auto status = answer.find<RemoteLiveViewStatus>();
            // All three must hold: an OK answer that carries no status, for example, leads to
            // starting live view.
            if (status && status->isRemoteLiveViewON() && answer.isOK()) {
                context->setState(family.makeDeviceReady(WaitingScreen::defaultScreen));
            } else {
                context->setState(family.makeStartLiveViewReady(WaitingScreen::defaultScreen));
            }
            if (auto self = weak.lock()) self->needsRequestRemoteLiveViewStatus_.setBack();
        }));
}

} // namespace lumeport
