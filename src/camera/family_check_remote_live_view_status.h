#pragma once

#include "camera/live_view_family.h"
#include "camera/live_view_state_base.h"

namespace lumeport {

// Asks whether remote live view is already on: if so the machine goes
// straight to waiting for the device, otherwise (also on any failure) to
// starting live view. Shows the default screen.
class FamilyCheckRemoteLiveViewStatus : public LiveViewStateBase {
public:
    void setup(const std::shared_ptr<CameraStrategy>&) override {}
    void execute(const std::shared_ptr<CameraStrategy>& context) override;
    void suspend(const std::shared_ptr<CameraStrategy>&, Completion completion) override {
        if (completion) completion();
    }
    PixelBufferRef pixelBuffer() override { return defaultPixelBuffer(); }
    ShownPicture shownPicture() const override {
        return ShownPicture::status(StatusScreen::Default, "asking the camera whether remote live view is on");
    }

    bool needsRequestRemoteLiveViewStatus() const { return needsRequestRemoteLiveViewStatus_.isSet(); }

protected:
    FamilyCheckRemoteLiveViewStatus(const LiveViewFamily& family, std::string_view name)
        : LiveViewStateBase(name), family_(family) {}

private:
    const LiveViewFamily& family_;
    RequestFlag needsRequestRemoteLiveViewStatus_;
};

} // namespace lumeport
