#pragma once

#include "camera/ptp_request_delegate.h"
#include "camera/shown_picture.h"
#include "display/pixel_buffer.h"
#include "ptp/ptp_event.h"

#include <functional>
#include <memory>
#include <string_view>

namespace lumeport {

class CameraStrategy;

// One step of a camera's way to remote live view: what to send on a tick,
// how to read the answer, which state comes next and what the virtual
// camera shows meanwhile. `context` is always the strategy that owns the
// state; states use it only to replace themselves through setState().
class LiveViewState {
public:
    using Completion = std::function<void()>;

    virtual ~LiveViewState() = default;

    // Called once, when the strategy's setup() is called while this is its state.
    virtual void setup(const std::shared_ptr<CameraStrategy>& context) = 0;
    // Leaves live view if this state holds it; the completion says the camera
    // session may be closed now.
    virtual void suspend(const std::shared_ptr<CameraStrategy>& context, Completion completion) = 0;
    // One tick.
    virtual void execute(const std::shared_ptr<CameraStrategy>& context) = 0;
    virtual void ptpEvent(const PTPEvent& event) = 0;

    // The frame the virtual camera shows while this is the state; never nullptr.
    virtual PixelBufferRef pixelBuffer() = 0;
    // What that frame is and why it shows, for status reports.
    virtual ShownPicture shownPicture() const = 0;

    // Where this state sends its commands; the strategy puts itself here.
    virtual std::shared_ptr<PTPRequestDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<PTPRequestDelegate> delegate) = 0;

    // The state's class name without namespace ("U940DeviceReady"), for log lines.
    virtual std::string_view stateName() const = 0;
};

} // namespace lumeport
