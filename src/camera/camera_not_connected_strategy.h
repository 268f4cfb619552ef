#pragma once

#include "camera/camera_not_connected_state.h"
#include "camera/camera_strategy.h"

#include <atomic>
#include <memory>

namespace lumeport {

// The strategy while no camera is identified: shows the default screen (or
// the other-application screen while heldBy names a holder), has no
// transitions and lets a session close at once.
class CameraNotConnectedStrategy final : public CameraStrategy {
public:
    explicit CameraNotConnectedStrategy(CameraHoldReport heldBy = {})
        : liveViewState_(std::make_shared<CameraNotConnectedState>(std::move(heldBy))) {}

    std::shared_ptr<LiveViewState> liveViewState() const override { return liveViewState_; }
    PixelBufferRef pixelBuffer() const override { return liveViewState_->pixelBuffer(); }
    ShownPicture shownPicture() const override { return liveViewState_->shownPicture(); }

    // Stored, never used: this strategy sends nothing.
    std::shared_ptr<PTPRequestDelegate> delegate() const override { return delegate_.load().lock(); }
    void setDelegate(std::weak_ptr<PTPRequestDelegate> delegate) override { delegate_.store(std::move(delegate)); }

    // A state handed in is ignored.
    void setState(std::shared_ptr<LiveViewState>) override {}
    void setup() override {}
    // Calls the completion at once, on the caller's thread.
    void suspend(Completion completion) override {
        if (completion) completion();
    }
    void execute() override {}
    void ptpEvent(const PTPEvent&) override {}

private:
    const std::shared_ptr<CameraNotConnectedState> liveViewState_;
    std::atomic<std::weak_ptr<PTPRequestDelegate>> delegate_;
};

} // namespace lumeport
