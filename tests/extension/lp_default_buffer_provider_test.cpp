/*
 * Drives an LPDefaultBufferProvider by hand, with a manual queue in place of a real timer and a
 * plain variable as the clock, so that frames, stamps and screen loads can be counted exactly.
 * start() puts a timer on the queue, advancing the queue fires it, and each tick hands the drawn
 * screen to the callback, which stores it in frames. The first tick is due at once, which is why
 * the tests advance by zero after starting.
 */
#include "extension/lp_default_buffer_provider.h"

#include "common/manual_queue.h"
#include "display/decoded_image.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lumeport {
namespace {

class LPDefaultBufferProviderTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>("timerQueue");
    std::int64_t now = 1'000'000'000;
    int clockReads = 0;
    int loads = 0;
    // Null unless a test sets it, which plays the part of a missing default screen. It is read
    // when the screen is loaded, so it can still be set after the provider has been made.
    std::shared_ptr<const DecodedImage> image;
    // Has to be declared after queue, because members are initialised in order of declaration and
    // create() is given the queue.
    std::shared_ptr<LPDefaultBufferProvider> provider = LPDefaultBufferProvider::create(
        {PixelBuffer::kPixelFormat32ARGB, 1024, 768}, queue,
        [this] {
            return DisplayPixelBufferList(kDisplaySize,
                                          DisplayImageList([this](const std::string&, const std::string&) {
                                              ++loads;
                                              return image;
                                          }));
        },
        [this] {
            ++clockReads;
            return now;
        });
    std::vector<std::pair<SampleBuffer, std::uint64_t>> frames;

    void collectFrames() {
        provider->setOnBuffer(
            [this](const SampleBuffer& buffer, std::uint64_t time) { frames.emplace_back(buffer, time); });
    }
    void step() {
        // The clock moves before the queue, so the tick reads its own time. The other way round,
        // the first step after 1'000'000'000 would stamp its frame with that old time instead of
        // 1'016'666'667.
        now += LPDefaultBufferProvider::kFrameInterval.count();
        queue->advance(LPDefaultBufferProvider::kFrameInterval);
    }
};

TEST_F(LPDefaultBufferProviderTest, TicksEverySixtiethOfASecondWithConsecutiveHostTimes) {
    std::vector<std::uint8_t> argb;
    // The bytes are alpha, red, green, blue, so each pixel reads back as 0xFF804020. The picture
    // has the size of the frames, so its colour reaches the far corners.
    for (int i = 0; i < 1024 * 768; ++i) argb.insert(argb.end(), {0xFF, 0x80, 0x40, 0x20});
    image = std::make_shared<const DecodedImage>(1024, 768, std::move(argb));
    collectFrames();
    provider->start();
    queue->advance(std::chrono::nanoseconds(0));
    for (int i = 0; i < 4; ++i) step();

    ASSERT_EQ(frames.size(), 5u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& [buffer, time] = frames[i];
        EXPECT_EQ(buffer.imageBuffer, frames[0].first.imageBuffer) << "one buffer, converted once";
        EXPECT_EQ(buffer.formatDescription, (VideoFormatDescription{PixelBuffer::kPixelFormat32ARGB, 1024, 768}));
        EXPECT_EQ(static_cast<std::int64_t>(time), buffer.presentationTimeNanos);
        // The frame at index 4 carries 1'066'666'668: the start time plus four intervals, without
        // drift.
        EXPECT_EQ(time, 1'000'000'000u + i * 16'666'667u);
    }
    EXPECT_EQ(frames[0].first.imageBuffer->pixel(0, 0), 0xFF804020u);
    EXPECT_EQ(frames[0].first.imageBuffer->pixel(1023, 767), 0xFF804020u);
    EXPECT_EQ(loads, 1);
}

TEST_F(LPDefaultBufferProviderTest, WithoutCallbackTicksDrawNothingAndTheScreenIsDrawnAgainWhenWanted) {
    provider->start();
    queue->advance(std::chrono::nanoseconds(0));
    step();
    EXPECT_EQ(loads, 0) << "nobody takes the frames: nothing is drawn";
    EXPECT_EQ(queue->activeTimerCount(), 1u) << "the cadence keeps running";

    collectFrames();
    step();
    step();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first.imageBuffer, frames[1].first.imageBuffer) << "drawn once while wanted";
    EXPECT_EQ(frames[1].second, static_cast<std::uint64_t>(now)) << "stamped with its tick's host time";
    EXPECT_EQ(loads, 1);

    // Taking the callback away leaves the timer running but releases the drawn screen, so the next
    // callback costs a second load.
    provider->setOnBuffer(nullptr);
    step();
    EXPECT_EQ(frames.size(), 2u);
    collectFrames();
    step();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(loads, 2) << "the screen was let go while unwanted and is drawn again";
    EXPECT_EQ(frames[2].first.imageBuffer->width(), 1024);
}

TEST_F(LPDefaultBufferProviderTest, MissingDefaultScreenGivesOpaqueBlackFrames) {
    collectFrames();
    provider->start();
    queue->advance(std::chrono::nanoseconds(0));
    ASSERT_EQ(frames.size(), 1u);
    const auto& pixels = frames[0].first.imageBuffer;
    EXPECT_EQ(pixels->width(), 1024);
    EXPECT_EQ(pixels->height(), 768);
    EXPECT_EQ(pixels->pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(pixels->pixel(1023, 767), 0xFF000000u);
    // The failed load has to be remembered as well; otherwise each tick would try again and loads
    // would reach 2 here.
    step();
    EXPECT_EQ(loads, 1) << "an absent screen is not looked for again";
}

TEST_F(LPDefaultBufferProviderTest, StartReplacesTheTimerAndStopCancelsIt) {
    collectFrames();
    provider->stop(); // nothing to stop
    EXPECT_FALSE(provider->isRunning());

    provider->start();
    // If the first timer survived this call, both would fire and the two ticks below would give
    // four frames instead of two.
    provider->start();
    EXPECT_EQ(queue->activeTimerCount(), 1u);
    queue->advance(std::chrono::nanoseconds(0));
    step();
    EXPECT_EQ(frames.size(), 2u) << "one frame per tick, not one per start";

    provider->stop();
    EXPECT_FALSE(provider->isRunning());
    EXPECT_EQ(queue->activeTimerCount(), 0u);
    step();
    EXPECT_EQ(frames.size(), 2u);
}

TEST_F(LPDefaultBufferProviderTest, TimerHoldsTheProviderWeakly) {
    provider->start();
    std::weak_ptr<LPDefaultBufferProvider> weak = provider;
    // This is the last strong reference. If the timer's callback held another, the provider would
    // outlive its owner and keep ticking.
    provider.reset();
    EXPECT_TRUE(weak.expired());
    queue->advance(std::chrono::nanoseconds(0)); // the orphaned tick does nothing
    EXPECT_EQ(loads, 0);
}

} // namespace
} // namespace lumeport
