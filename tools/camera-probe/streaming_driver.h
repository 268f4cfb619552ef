#pragma once

#include "common/dispatch_queue.h"
#include "display/pixel_buffer.h"
#include "controller/ptp_device_controller.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumeport::probe {

// Drives the camera side the way the stream manager does while a video
// application is watching: streamResume(), then execute() and pixelBuffer
// every 16 ms on the serial queue, and on the way out streamSuspend() and
// a wait for the camera session to end. Instead of enqueueing frames it
// keeps the latest one and notes every change of live-view state or
// connection.
class StreamingDriver final : public std::enable_shared_from_this<StreamingDriver> {
public:
    static constexpr std::chrono::milliseconds kFrameInterval{16};

    struct Snapshot {
        std::string stateName;
        bool hasConnected = false;
        PixelBufferRef pixelBuffer;
        std::uint64_t tick = 0;
    };
    // Called on the queue with the snapshot of the tick that saw a change.
    using ChangeListener = std::function<void(const Snapshot&)>;

    // The queue must be the process-wide serial queue: the strategies change
    // state on it, which keeps a tick from seeing half a change.
    static std::shared_ptr<StreamingDriver> create(std::shared_ptr<PTPDeviceController> controller,
                                                   DispatchQueue& queue, ChangeListener onChange = {});
    ~StreamingDriver();

    const std::shared_ptr<PTPDeviceController>& controller() const { return controller_; }

    // Streaming starts: streamResume() on the calling thread, then ticks.
    void start();
    // Ends the ticking for good: no tick runs any more once this returns.
    // Not to be called from the queue.
    void stop();
    // Stops ticking, calls streamSuspend() and waits up to limit for the
    // session to close. False when it is still open then.
    bool suspend(std::chrono::milliseconds limit);

    Snapshot latest() const;
    // The snapshot of every tick that saw a new state or connection, in order.
    std::vector<Snapshot> changes() const;

private:
    StreamingDriver(std::shared_ptr<PTPDeviceController> controller, DispatchQueue& queue, ChangeListener onChange);
    void tick();

    const std::shared_ptr<PTPDeviceController> controller_;
    DispatchQueue& queue_;
    const ChangeListener onChange_;
    std::shared_ptr<DispatchTimerSource> timer_;

    mutable std::mutex mutex_;
    Snapshot latest_;
    std::vector<Snapshot> changes_;
};

} // namespace lumeport::probe
