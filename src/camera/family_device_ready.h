#pragma once

#include "camera/live_view_family.h"
#include "camera/live_view_state_base.h"

namespace lumeport {

// Asks the camera on every tick whether it is ready; once it answers OK the
// machine starts fetching frames. Shows the default screen, or black when
// made with isShowDefaultScreen false (after a recovery, so that the picture
// does not flash the default screen between frames).
class FamilyDeviceReady : public LiveViewStateBase {
public:
    void setup(const std::shared_ptr<CameraStrategy>&) override {}
    void execute(const std::shared_ptr<CameraStrategy>& context) override;
    void suspend(const std::shared_ptr<CameraStrategy>&, Completion completion) override {
        if (completion) completion();
    }
    PixelBufferRef pixelBuffer() override { return isShowDefaultScreen_ ? defaultPixelBuffer() : blackPixelBuffer(); }

    bool isShowDefaultScreen() const { return isShowDefaultScreen_; }
    bool needsRequestDeviceReady() const { return needsRequestDeviceReady_.isSet(); }

protected:
    FamilyDeviceReady(const LiveViewFamily& family, std::string_view name, bool isShowDefaultScreen)
        : LiveViewStateBase(name), family_(family), isShowDefaultScreen_(isShowDefaultScreen) {}

private:
    const LiveViewFamily& family_;
    const bool isShowDefaultScreen_;
    RequestFlag needsRequestDeviceReady_;
};

} // namespace lumeport
