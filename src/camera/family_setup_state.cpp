/*
 * Drives the camera through the family's list of setup steps, one command at a time. A tick or
 * setup() claims the sequence through setupState_, and each step's answer then starts the next
 * step by way of the StepDone callback. The sequence ends by recording a failure or by recording
 * completion and moving the strategy to the next state. The mutex guards setupState_ alone and is
 * not held while commands are sent.
 */
#include "camera/family_setup_state.h"

#include "camera/camera_strategy.h"
#include "ptp/ptp_commands.h"

namespace lumeport {

SetupState FamilySetupState::setupState() const {
    std::lock_guard lock(mutex_);
    return setupState_;
}

ShownPicture FamilySetupState::shownPicture() const {
    const SetupState state = setupState();
    // A failure that will be retried keeps the default screen, so a camera that is only busy does
    // not flash the setup-failed screen.
    if (state.kind() == SetupState::Kind::failed && !lumeport::shouldTryLiveViewSetUp(state)) {
        return ShownPicture::status(StatusScreen::SetupFailed, "the camera refused to be set up for live view");
    }
    return ShownPicture::status(StatusScreen::Default, "the camera is being set up");
}

void FamilySetupState::setSetupState(SetupState state) {
    std::lock_guard lock(mutex_);
    setupState_ = std::move(state);
}

void FamilySetupState::setupIfNeeded(const std::shared_ptr<CameraStrategy>& context) {
    {
        std::lock_guard lock(mutex_);
        if (!lumeport::shouldTryLiveViewSetUp(setupState_)) return;
        setupState_ = SetupState::settingUp();
    }
    // This must run outside the lock: without a delegate a step reports its failure at once, on
    // this same call, and setSetupState() would then lock mutex_ a second time and deadlock.
    runSteps(0, context);
}

// Runs step `index` and, from its callback, the ones after it. With three steps the calls run with
// index 0, 1 and 2, and 2 + 1 == 3 ends the sequence. The family needs at least one step, since
// the end is tested only after a step has finished.
void FamilySetupState::runSteps(std::size_t index, const std::shared_ptr<CameraStrategy>& context) {
    const LiveViewFamily& family = family_;
    runStep(family.setupStep(index),
            [weak = weakSelf<FamilySetupState>(), context, &family, index](OperationResult result) {
                auto self = weak.lock();
                if (!setupStepGoesOn(result)) {
                    // The error can be dereferenced because a success always goes on and does not
                    // get here.
                    if (self) self->setSetupState(SetupState::failed(*result.error()));
                    return;
                }
                if (index + 1 == family.setupStepCount()) {
                    if (self) self->setSetupState(SetupState::completed());
                    // The last step hands over even if this state is gone; in the middle of the
                    // sequence a gone state ends it, as nobody is left to send the next command.
                    context->setState(family.makeCheckRemoteLiveViewStatus());
                    return;
                }
                if (self) self->runSteps(index + 1, context);
            });
}

void FamilySetupState::runStep(SetupStep step, StepDone done) {
    switch (step) {
        case SetupStep::applicationModeOn: sendStep(family_.applicationModeCommand(true), std::move(done)); return;
        case SetupStep::liveImageSize: sendStep(family_.liveImageSizeCommand(), std::move(done)); return;
        case SetupStep::imageCompression:
            if (family_.setupCompression == SetupCompression::fineQualityElseFineSize) {
                setFineCompression(std::move(done));
            } else {
                sendStep(std::make_shared<SetLiveViewImageCompressionFineQuality>(), std::move(done));
            }
            return;
    }
}

// Unlike sendStep(), this looks at the first answer even for families that do not examine setup
// answers, since the answer decides whether the fallback is needed.
void FamilySetupState::setFineCompression(StepDone done) {
    auto delegate = ptpDelegate();
    if (!delegate) {
        done(OperationResult::failure(OperationError::application()));
        return;
    }
    delegate->ptpRequest(std::make_shared<SetLiveViewImageCompressionFineQuality>(),
                         onAnswer([weak = weakSelf<FamilySetupState>(), done](const PTPAnswer& answer) {
                             const auto& response = answer.response;
                             // No response, a success and a real failure all finish the step here.
                             // Only a refusal that setup may continue after leads to the fine-size
                             // command.
                             if (!response || answer.isOK() || !isContinuingSetupResponse(*response)) {
                                 done(stepResult(response));
                                 return;
                             }
                             auto self = weak.lock();
                             if (!self) {
                                 // The callback is still called when the state is gone, so the
                                 // sequence gets a result for this step.
                                 done(OperationResult::failure(OperationError::application()));
                                 return;
                             }
                             self->sendStep(std::make_shared<SetLiveViewImageCompressionFineSize>(), done);
                         }));
}

void FamilySetupState::sendStep(PTPCommandPtr command, StepDone done) {
    auto delegate = ptpDelegate();
    if (!delegate) {
        done(OperationResult::failure(OperationError::application()));
        return;
    }
    // `examines` is copied, so the handler does not need this state. When it is false, any answer
    // counts as a success and setup goes on.
    delegate->ptpRequest(std::move(command), onAnswer([done = std::move(done), examines = family_.examinesSetupAnswers](
                                                          const PTPAnswer& answer) {
                             done(examines ? stepResult(answer.response) : OperationResult::success());
                         }));
}

} // namespace lumeport
