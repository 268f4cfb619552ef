#pragma once

#include "camera/live_view_family.h"
#include "camera/live_view_state_base.h"

namespace lumeport {

// Asks the camera on every tick whether it is ready; once it answers OK the
// machine starts fetching frames. Shows its waiting screen: the default
// screen, black (after a recovery) or the live-view-paused screen (after a
// restart of live view).
class FamilyDeviceReady : public LiveViewStateBase {
public:
    void setup(const std::shared_ptr<CameraStrategy>&) override {}
    void execute(const std::shared_ptr<CameraStrategy>& context) override;
    void suspend(const std::shared_ptr<CameraStrategy>&, Completion completion) override {
        if (completion) completion();
    }
    PixelBufferRef pixelBuffer() override { return pixelBufferOf(shownPicture()); }
    ShownPicture shownPicture() const override;

    WaitingScreen waitingScreen() const { return waitingScreen_; }
    bool isShowDefaultScreen() const { return waitingScreen_ == WaitingScreen::defaultScreen; }
    bool needsRequestDeviceReady() const { return needsRequestDeviceReady_.isSet(); }

protected:
    FamilyDeviceReady(const LiveViewFamily& family, std::string_view name, WaitingScreen waitingScreen)
        : LiveViewStateBase(name), family_(family), waitingScreen_(waitingScreen) {}

private:
    const LiveViewFamily& family_;
    const WaitingScreen waitingScreen_;
    RequestFlag needsRequestDeviceReady_;
};

} // namespace lumeport
