#pragma once

#include "common/dispatch_queue.h"
#include "display/display_pixel_buffer_list.h"
#include "extension/stream_format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumeport {

// Generates the frames the virtual camera shows while nothing feeds it: the
// default screen, converted once to the display size, wrapped in a new
// sample buffer 60 times a second on its own serial queue, each stamped with
// the host time of its tick.
class LPDefaultBufferProvider : public std::enable_shared_from_this<LPDefaultBufferProvider> {
public:
    using OnBuffer = std::function<void(const SampleBuffer& buffer, std::uint64_t hostTimeNanos)>;
    using HostClock = std::function<std::int64_t()>;
    using PixelBufferListFactory = std::function<DisplayPixelBufferList()>;

    static constexpr std::chrono::nanoseconds kFrameInterval{16'666'667};

    // The production generator: queue "timerQueue", the default screen of
    // Bundle::current(), the host clock.
    static std::shared_ptr<LPDefaultBufferProvider> create(VideoFormatDescription videoDescription);
    static std::shared_ptr<LPDefaultBufferProvider> create(VideoFormatDescription videoDescription,
                                                           std::shared_ptr<DispatchQueue> timerQueue,
                                                           PixelBufferListFactory makePixelBufferList, HostClock clock);

    // Starts the frame timer: first tick now, then every 1/60 s. A running
    // timer is replaced, so there is never more than one.
    void start();
    // Cancels the frame timer, if any.
    void stop();
    bool isRunning() const;

    // The callback that receives each frame; an empty function removes it.
    // Ticks without a callback draw nothing and let the default screen go.
    void setOnBuffer(OnBuffer onBuffer);

    const VideoFormatDescription& videoDescription() const { return videoDescription_; }
    Size displaySize() const { return displaySize_; }

private:
    LPDefaultBufferProvider(VideoFormatDescription videoDescription, std::shared_ptr<DispatchQueue> timerQueue,
                            PixelBufferListFactory makePixelBufferList, HostClock clock);
    void frameTick();

    mutable std::mutex mutex_; // guards onBuffer_ and timer_
    std::shared_ptr<const OnBuffer> onBuffer_;
    std::shared_ptr<DispatchTimerSource> timer_;
    const std::shared_ptr<DispatchQueue> timerQueue_;
    const VideoFormatDescription videoDescription_;
    const Size displaySize_ = kDisplaySize;
    PixelBufferListFactory makePixelBufferList_;
    HostClock clock_;
    // The default screen, drawn on the first tick and used only on the
    // timer queue. The list it is drawn from goes at once: its decoded
    // picture would keep a second frame's worth of memory for nothing.
    PixelBufferRef defaultPixelBuffer_;
};

} // namespace lumeport
