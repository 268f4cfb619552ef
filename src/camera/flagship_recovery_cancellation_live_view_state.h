#pragma once

#include "camera/live_view_family.h"
#include "camera/live_view_state_base.h"

namespace lumeport {

// Where a flagship camera waits after it dropped out of remote live view on
// its own. On every tick: is the camera's own live view on, does nothing
// prohibit live view, then start remote live view again; the chain starts
// over at the first question whenever an answer is not the hoped-for one.
// Shows black, as does the device-ready state it hands over to, so the
// picture goes from the last frame to black to the next frame.
class FlagshipRecoveryCancellationLiveViewState : public LiveViewStateBase {
public:
    void setup(const std::shared_ptr<CameraStrategy>&) override {}
    void execute(const std::shared_ptr<CameraStrategy>& context) override;
    void suspend(const std::shared_ptr<CameraStrategy>&, Completion completion) override {
        if (completion) completion();
    }
    PixelBufferRef pixelBuffer() override { return blackPixelBuffer(); }
    ShownPicture shownPicture() const override {
        return ShownPicture::black("waiting for the camera's own live view to come back");
    }

    bool needsPTPRequest() const { return needsPTPRequest_.isSet(); }

protected:
    FlagshipRecoveryCancellationLiveViewState(const LiveViewFamily& family, std::string_view name)
        : LiveViewStateBase(name), family_(family) {}

private:
    void checkProhibitionCondition(const std::shared_ptr<CameraStrategy>& context);
    void startLiveView(const std::shared_ptr<CameraStrategy>& context);

    const LiveViewFamily& family_;
    RequestFlag needsPTPRequest_;
};

} // namespace lumeport
