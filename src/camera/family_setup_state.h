#pragma once

#include "camera/live_view_family.h"
#include "camera/live_view_state_base.h"
#include "camera/setup_state.h"

#include <cstddef>
#include <functional>
#include <mutex>

namespace lumeport {

// The first state of every state machine: switches application mode on,
// sets the live image size and (for some families) the image compression,
// then hands over to the remote-live-view check. Shows the default screen,
// and the setup-failed screen once the machine is stuck here.
//
// A step goes on after a success or after an answer that only says the
// camera does not know the setting. A busy or access-denied camera is asked
// again from step 1 on the next tick; any other failure leaves the machine
// here for good.
class FamilySetupState : public LiveViewStateBase, public SetupStateProtocol {
public:
    void setup(const std::shared_ptr<CameraStrategy>& context) override { setupIfNeeded(context); }
    void execute(const std::shared_ptr<CameraStrategy>& context) override { setupIfNeeded(context); }
    void suspend(const std::shared_ptr<CameraStrategy>&, Completion completion) override {
        if (completion) completion();
    }
    PixelBufferRef pixelBuffer() override { return pixelBufferOf(shownPicture()); }
    // The default screen, or the setup-failed screen once setup has failed
    // for good (a failure that is not retried).
    ShownPicture shownPicture() const override;

    SetupState setupState() const override;

protected:
    using StepDone = std::function<void(OperationResult)>;

    FamilySetupState(const LiveViewFamily& family, std::string_view name) : LiveViewStateBase(name), family_(family) {}

private:
    // Sends the command of one step and hands its result to `done`.
    void runStep(SetupStep step, StepDone done);
    // Sends `command` and hands the result of its answer to `done`; without a
    // delegate it hands over a failure with `application` at once.
    void sendStep(PTPCommandPtr command, StepDone done);
    // Fine-quality compression, or fine size when the camera does not know
    // fine quality.
    void setFineCompression(StepDone done);

    void setupIfNeeded(const std::shared_ptr<CameraStrategy>& context);
    void runSteps(std::size_t index, const std::shared_ptr<CameraStrategy>& context);
    void setSetupState(SetupState state);

    const LiveViewFamily& family_;
    // setup() on the camera thread and execute() on a tick may meet here:
    // the test and the switch to settingUp happen under one lock, so only
    // one sequence runs at a time.
    mutable std::mutex mutex_;
    SetupState setupState_ = SetupState::initial();
};

} // namespace lumeport
