#pragma once

#include "camera/live_view_state.h"
#include "camera/ptp_request_delegate.h"
#include "display/pixel_buffer.h"
#include "ptp/ptp_event.h"

#include <functional>
#include <memory>

namespace lumeport {

// The per-model behaviour of one camera: owns its current live-view state and
// forwards everything the device controller asks of the camera to it.
class CameraStrategy {
public:
    using Completion = std::function<void()>;

    virtual ~CameraStrategy() = default;

    // The current state; never nullptr.
    virtual std::shared_ptr<LiveViewState> liveViewState() const = 0;
    // The frame to show now; never nullptr.
    virtual PixelBufferRef pixelBuffer() const = 0;
    // What that frame is and why it shows (the current state's answer).
    virtual ShownPicture shownPicture() const = 0;

    // Where commands go (the device controller); held weakly.
    virtual std::shared_ptr<PTPRequestDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<PTPRequestDelegate> delegate) = 0;

    // Replaces the current state. Called by the states from their completions.
    virtual void setState(std::shared_ptr<LiveViewState> liveViewState) = 0;
    // Starts the state machine.
    virtual void setup() = 0;
    // Leaves live view; the completion says the camera session may be closed.
    virtual void suspend(Completion completion) = 0;
    // One tick of the state machine.
    virtual void execute() = 0;
    virtual void ptpEvent(const PTPEvent& event) = 0;
};

} // namespace lumeport
