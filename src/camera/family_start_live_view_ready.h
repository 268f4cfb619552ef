#pragma once

#include "camera/live_view_family.h"
#include "camera/live_view_state_base.h"
#include "ptp/live_view_prohibition_condition_options.h"

#include <atomic>
#include <cstdint>

namespace lumeport {

// Asks on every tick whether anything prohibits live view and shows the
// status screen of the conditions last reported (while there are none, its
// waiting screen: the default screen, or the live-view-paused screen when
// live view is being started again). Once nothing prohibits it, starts live
// view and, when the camera accepts, waits for the device on the same
// waiting screen.
class FamilyStartLiveViewReady : public LiveViewStateBase {
public:
    void setup(const std::shared_ptr<CameraStrategy>&) override {}
    void execute(const std::shared_ptr<CameraStrategy>& context) override;
    void suspend(const std::shared_ptr<CameraStrategy>&, Completion completion) override {
        if (completion) completion();
    }
    PixelBufferRef pixelBuffer() override { return pixelBufferOf(shownPicture()); }
    ShownPicture shownPicture() const override;
    WaitingScreen waitingScreen() const { return waitingScreen_; }

    bool needsRequestStartLiveView() const { return needsRequestStartLiveView_.isSet(); }
    LiveViewProhibitionConditionOptions prohibitCondition() const {
        return LiveViewProhibitionConditionOptions(prohibitCondition_.load());
    }

protected:
    FamilyStartLiveViewReady(const LiveViewFamily& family, std::string_view name, WaitingScreen waitingScreen)
        : LiveViewStateBase(name), family_(family), waitingScreen_(waitingScreen) {}

private:
    void startLiveView(const std::shared_ptr<CameraStrategy>& context);

    const LiveViewFamily& family_;
    const WaitingScreen waitingScreen_;
    RequestFlag needsRequestStartLiveView_;
    // Written by the completion, read by pixelBuffer() on the frame queue.
    std::atomic<std::uint32_t> prohibitCondition_{0};
};

} // namespace lumeport
