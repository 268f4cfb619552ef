/*
 * Produces the default screen's frames on a repeating timer and hands each one to the installed
 * callback. Timer and callback are set independently, both under one mutex; a tick copies the
 * callback out under that mutex and runs it unlocked. Without a callback the timer keeps ticking,
 * and the drawn picture is dropped until a tick with a callback draws it again.
 */
#include "extension/lp_default_buffer_provider.h"

#include "common/host_clock.h"
#include "common/log.h"
#include "common/serial_queue.h"

#include <string>
#include <utility>

namespace lumeport {

namespace {
// std::to_string prints a double with six decimals, so 1500000000 ns becomes "1.500000" and digits
// below a microsecond are rounded away.
std::string secondsText(std::int64_t nanos) { return std::to_string(static_cast<double>(nanos) / 1e9); }
} // namespace

std::shared_ptr<LPDefaultBufferProvider> LPDefaultBufferProvider::create(VideoFormatDescription videoDescription) {
    return create(
        videoDescription, SerialQueue::create("timerQueue"), [] { return DisplayPixelBufferList(kDisplaySize); },
        hostTimeNanos);
}

std::shared_ptr<LPDefaultBufferProvider> LPDefaultBufferProvider::create(VideoFormatDescription videoDescription,
                                                                         std::shared_ptr<DispatchQueue> timerQueue,
                                                                         PixelBufferListFactory makePixelBufferList,
                                                                         HostClock clock) {
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr must own the
    // object anyway, because start() relies on weak_from_this().
    return std::shared_ptr<LPDefaultBufferProvider>(new LPDefaultBufferProvider(
        videoDescription, std::move(timerQueue), std::move(makePixelBufferList), std::move(clock)));
}

LPDefaultBufferProvider::LPDefaultBufferProvider(VideoFormatDescription videoDescription,
                                                 std::shared_ptr<DispatchQueue> timerQueue,
                                                 PixelBufferListFactory makePixelBufferList, HostClock clock)
    : timerQueue_(std::move(timerQueue)),
      videoDescription_(videoDescription),
      makePixelBufferList_(std::move(makePixelBufferList)),
      clock_(std::move(clock)) {}

void LPDefaultBufferProvider::start() {
    // The provider owns the timer, so the timer's callback holds it only weakly; a strong
    // reference could keep the provider alive through its own timer.
    std::weak_ptr<LPDefaultBufferProvider> weakSelf = weak_from_this();
    auto timer = timerQueue_->makeTimer(std::chrono::nanoseconds(0), kFrameInterval, [weakSelf] {
        if (auto self = weakSelf.lock()) self->frameTick();
    });
    std::shared_ptr<DispatchTimerSource> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(timer_, timer);
    }
    // Cancelled outside the lock, so mutex_ is not held while calling into the timer, and before
    // the new timer is resumed.
    if (replaced) replaced->cancel();
    timer->resume();
}

void LPDefaultBufferProvider::stop() {
    std::shared_ptr<DispatchTimerSource> timer;
    {
        std::lock_guard lock(mutex_);
        // Leaves timer_ null, so isRunning() turns false at once and a second stop() finds nothing
        // to cancel.
        timer = std::exchange(timer_, nullptr);
    }
    if (timer) timer->cancel();
}

bool LPDefaultBufferProvider::isRunning() const {
    std::lock_guard lock(mutex_);
    return timer_ != nullptr;
}

void LPDefaultBufferProvider::setOnBuffer(OnBuffer onBuffer) {
    // An empty function is stored as null, which is what frameTick() tests for. The shared pointer
    // keeps a callback alive while a tick runs it, even if it is replaced meanwhile; such a tick
    // may therefore still call the old callback after setOnBuffer() has returned.
    auto installed = onBuffer ? std::make_shared<const OnBuffer>(std::move(onBuffer)) : nullptr;
    std::lock_guard lock(mutex_);
    onBuffer_ = std::move(installed);
}

void LPDefaultBufferProvider::frameTick() {
    std::shared_ptr<const OnBuffer> onBuffer;
    {
        std::lock_guard lock(mutex_);
        onBuffer = onBuffer_;
    }
    if (!onBuffer) {
        // Nobody takes the default screen now (the background application
        // feeds the camera): its frame's worth of memory goes until a tick
        // needs it again.
        if (defaultPixelBuffer_) {
            defaultPixelBuffer_.reset();
            PixelBuffer::releaseKeptMemory();
        }
        return;
    }
    if (!defaultPixelBuffer_) defaultPixelBuffer_ = makePixelBufferList_().defaultPixelBuffer();
    const PixelBufferRef& pixelBuffer = defaultPixelBuffer_;

    // Read once, so the stamp in the buffer and the host time given to the callback are the same
    // value.
    const std::int64_t presentationTime = clock_();
    auto sampleBuffer = makeSampleBuffer(pixelBuffer, presentationTime);
    if (!sampleBuffer) {
        Log::error("cannot make a sample buffer for the default screen");
        return;
    }
    (*onBuffer)(*sampleBuffer, static_cast<std::uint64_t>(presentationTime));

    // Checked first so that the text is not built on every tick when logging is off.
    if (Log::isEnabled()) {
        Log::debug("video time " + secondsText(presentationTime) + " now " + secondsText(clock_()) + " err 0");
    }
}

} // namespace lumeport
