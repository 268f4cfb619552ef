#pragma once

#include "camera/live_view_family.h"
#include "camera/live_view_state_base.h"
#include "display/decoded_image.h"

#include <atomic>
#include <memory>

namespace lumeport {

// Fetches one frame per tick and shows the last good one, drawn into a
// display-size buffer once per camera frame (ticks that find the same frame
// get the same buffer back); a failed request shows black until
// the next good frame. When the camera says it is no longer in live view,
// asks why (see handleNotLiveView). Suspension ends live view and switches
// application mode off; it completes even when this state is replaced while
// its commands are outstanding.
class FamilyLiveViewing : public LiveViewStateBase {
public:
    void setup(const std::shared_ptr<CameraStrategy>&) override {}
    void execute(const std::shared_ptr<CameraStrategy>& context) override;
    void suspend(const std::shared_ptr<CameraStrategy>& context, Completion completion) override;
    PixelBufferRef pixelBuffer() override;
    ShownPicture shownPicture() const override {
        if (!jpegImage()) return ShownPicture::black("the last frame request brought no picture");
        return ShownPicture::liveFrames("live view");
    }

    std::shared_ptr<const DecodedImage> jpegImage() const { return jpegImage_.load(); }
    bool needsRequestGetLiveViewImage() const { return needsRequestGetLiveViewImage_.isSet(); }

protected:
    FamilyLiveViewing(const LiveViewFamily& family, std::string_view name) : LiveViewStateBase(name), family_(family) {}

    const LiveViewFamily& family() const { return family_; }
    void setBackFrameRequestFlag() { needsRequestGetLiveViewImage_.setBack(); }

    // The camera answered a frame request with PTPResponseCodeNotLiveView.
    // Asks for the prohibition condition: a reported prohibition sends the
    // machine back to starting live view, which shows its screen. Any other
    // answer starts live view again on the live-view-paused screen, so the
    // last frame does not stay on screen as if it were live.
    virtual void handleNotLiveView(const std::shared_ptr<CameraStrategy>& context);

private:
    void endLiveView(const std::shared_ptr<CameraStrategy>& context, Completion completion);
    static void switchApplicationModeOff(PTPRequestDelegate& delegate, const std::shared_ptr<CameraStrategy>& context,
                                         const LiveViewFamily& family, Completion completion);
    void completeWithoutDelegate(const Completion& completion) const;

    const LiveViewFamily& family_;
    // Written by the frame completion, read by pixelBuffer() on the frame queue.
    std::atomic<std::shared_ptr<const DecodedImage>> jpegImage_;
    RequestFlag needsRequestGetLiveViewImage_;

    // The last image drawn and its buffer, so that the 16 ms frame tick
    // draws each camera frame only once.
    struct DrawnFrame {
        std::shared_ptr<const DecodedImage> image;
        PixelBufferRef buffer;
    };
    std::atomic<std::shared_ptr<const DrawnFrame>> lastDrawn_;
};

} // namespace lumeport
