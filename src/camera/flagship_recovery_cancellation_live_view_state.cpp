/*
 * Runs a chain of up to three commands, each sent from the answer to the one before, under a
 * single request flag. execute() takes the flag, and whichever answer ends the chain sets it back,
 * so ticks in between send nothing. Only an OK answer to the start command replaces the state.
 */
#include "camera/flagship_recovery_cancellation_live_view_state.h"

#include "camera/camera_strategy.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"
#include "ptp/ptp_commands.h"

namespace lumeport {

void FlagshipRecoveryCancellationLiveViewState::execute(const std::shared_ptr<CameraStrategy>& context) {
    // Taking the flag is one atomic exchange, so of two simultaneous ticks only one sends. It
    // stays cleared if no delegate is found next, so the delegate must be set before the first
    // tick.
    if (!needsPTPRequest_.take()) return;
    auto delegate = ptpDelegate();
    if (!delegate) return;
    delegate->ptpRequest(
        std::make_shared<CheckCameraLiveViewStatus>(),
        onAnswer([weak = weakSelf<FlagshipRecoveryCancellationLiveViewState>(), context](const PTPAnswer& answer) {
            // The weak capture lets a replaced state be released while its command is outstanding;
            // the chain then ends here.
            auto self = weak.lock();
            if (!self) return;
            auto status = answer.find<CameraLiveViewStatus>();
            if (status && status->isCameraLiveViewON() && answer.isOK()) {
                // The flag stays cleared and passes to the next step, which must set it back.
                self->checkProhibitionCondition(context);
            } else {
                self->needsPTPRequest_.setBack();
            }
        }));
}

void FlagshipRecoveryCancellationLiveViewState::checkProhibitionCondition(
    const std::shared_ptr<CameraStrategy>& context) {
    auto delegate = ptpDelegate();
    if (!delegate) return;
    delegate->ptpRequest(
        std::make_shared<CheckLiveViewProhibitionCondition>(),
        onAnswer([weak = weakSelf<FlagshipRecoveryCancellationLiveViewState>(), context](const PTPAnswer& answer) {
            auto self = weak.lock();
            if (!self) return;
            auto condition = answer.find<LiveViewProhibitionCondition>();
            if (condition && condition->isNoProhibitionCondition() && answer.isOK()) {
                self->startLiveView(context);
            } else {
                self->needsPTPRequest_.setBack();
            }
        }));
}

void FlagshipRecoveryCancellationLiveViewState::startLiveView(const std::shared_ptr<CameraStrategy>& context) {
    auto delegate = ptpDelegate();
    if (!delegate) return;
    // Taken out as a reference so the answer can build the next state without this object; the
    // family must outlive the request.
    const LiveViewFamily& family = family_;
    delegate->ptpRequest(std::make_shared<StartLiveView>(),
                         onAnswer([weak = weakSelf<FlagshipRecoveryCancellationLiveViewState>(), context,
                                   &family](const PTPAnswer& answer) {
                             if (answer.isOK()) context->setState(family.makeDeviceReady(WaitingScreen::black));
                             // Needed after a refusal: with DeviceBusy, for example, the state
                             // stays and the next tick begins again with the camera's live view
                             // status.
                             if (auto self = weak.lock()) self->needsPTPRequest_.setBack();
                         }));
}

} // namespace lumeport
