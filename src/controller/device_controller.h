#pragma once

#include "display/pixel_buffer.h"
#include "controller/camera_status.h"

#include <functional>

namespace lumeport {

// How the stream manager drives the camera side.
class DeviceController {
public:
    virtual ~DeviceController() = default;

    // The frame to enqueue now; never nullptr.
    virtual PixelBufferRef pixelBuffer() const = 0;
    // True while the first known camera has an established session.
    virtual bool hasConnected() const = 0;
    // Streaming to the virtual camera has started.
    virtual void streamResume() = 0;
    // Streaming has stopped: leave live view and release the camera.
    virtual void streamSuspend() = 0;
    // Advances the camera side by one step.
    virtual void execute() = 0;
    // Called on the camera callback thread, with the picture's size, each
    // time a new live-view picture has arrived; an empty function removes it.
    using LiveFrameHandler = std::function<void(PixelSize pictureSize)>;
    virtual void setLiveFrameHandler(LiveFrameHandler handler) { (void)handler; }
    // What the camera side is doing; `shown` is the frame last sent (nullptr
    // when none was), to say which screen it is. Any thread.
    virtual CameraStatus cameraStatus(const PixelBufferRef& shown) const {
        (void)shown;
        return {};
    }
};

} // namespace lumeport
