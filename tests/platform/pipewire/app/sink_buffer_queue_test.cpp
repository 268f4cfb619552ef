// The sink buffer queue of PipeWireMediaHardware feeding a stand-in sink:
// frames arrive whole with their presentation times, a frame that finds no
// free buffer is dropped without failing, and the queue refuses frames it
// cannot carry.

#include "platform/pipewire/app/pipewire_media_hardware.h"

#include "display/bitmap_context.h"
#include "pipewire_app_session.h"
#include "stand_in_sink.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumeport {
namespace {

using namespace test;
using namespace pipewire_media_status;

constexpr MediaPropertyAddress kDevicesAddress{media_selector::kHardwareDevices, media_selector::kScopeGlobal, 0};
constexpr MediaPropertyAddress kUidAddress{media_selector::kDeviceUID, media_selector::kScopeGlobal, 0};
constexpr MediaPropertyAddress kStreamsAddress{media_selector::kDeviceStreams, media_selector::kScopeGlobal, 0};

PixelBufferRef solidFrame(std::uint32_t argb, int width = kDisplayPixelWidth, int height = kDisplayPixelHeight) {
    return PixelBuffer::create(PixelSize{width, height}, PixelBuffer::kPixelFormat32ARGB, [&](BitmapContext& context) {
        auto bytes = context.data();
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            bytes[at] = static_cast<std::uint8_t>(argb >> 24);
            bytes[at + 1] = static_cast<std::uint8_t>(argb >> 16);
            bytes[at + 2] = static_cast<std::uint8_t>(argb >> 8);
            bytes[at + 3] = static_cast<std::uint8_t>(argb);
        }
    });
}

SampleBuffer sampleOf(PixelBufferRef pixels, std::int64_t presentationTime) {
    VideoFormatDescription format{pixels->pixelFormatType(), pixels->width(), pixels->height()};
    return SampleBuffer{std::move(pixels), format, presentationTime};
}

class SinkBufferQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pipewireSessionReachable()) {
            if (std::getenv("LUMEPORT_REQUIRE_PIPEWIRE")) FAIL() << "no PipeWire session is reachable";
            GTEST_SKIP() << "no PipeWire session is reachable";
        }
        sink.emplace();
        ASSERT_TRUE(eventually([&] { return findDevice(); })) << "the stand-in sink did not appear";
        ASSERT_EQ(hardware->copyBufferQueue(sinkStream, queue), kMediaNoError);
        ASSERT_TRUE(queue);
    }

    bool findDevice() {
        std::vector<MediaObjectID> devices;
        if (hardware->getObjectListProperty(kMediaSystemObject, kDevicesAddress, devices) != kMediaNoError)
            return false;
        for (MediaObjectID id : devices) {
            std::string uid;
            std::vector<MediaObjectID> streams;
            if (hardware->getStringProperty(id, kUidAddress, uid) == kMediaNoError && uid == StandInSink::kDeviceUid &&
                hardware->getObjectListProperty(id, kStreamsAddress, streams) == kMediaNoError && streams.size() == 1) {
                device = id;
                sinkStream = streams.front();
                return true;
            }
        }
        return false;
    }
    bool hasRoom() { return queue->count() < queue->capacity(); }
    // Waits for room, then enqueues; the status of the enqueue.
    MediaStatus send(const PixelBufferRef& frame, std::int64_t presentationTime) {
        if (!eventually([&] { return hasRoom(); }, 5s, 5ms)) return -1;
        return queue->enqueue(sampleOf(frame, presentationTime));
    }
    MediaStatus send(std::uint32_t argb, std::int64_t presentationTime) {
        return send(solidFrame(argb), presentationTime);
    }
    // The sink got exactly these frames, in this order.
    void expectReceived(const std::vector<StandInSink::Frame>& sent) {
        eventually([&] { return sink->frames().size() >= sent.size(); }, 2s);
        const auto received = sink->frames();
        ASSERT_EQ(received.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(received[i].presentationTime, sent[i].presentationTime) << "frame " << i;
            EXPECT_EQ(received[i].firstPixel, sent[i].firstPixel) << "frame " << i;
        }
    }

    std::shared_ptr<PipeWireMediaHardware> hardware = PipeWireMediaHardware::create();
    std::optional<StandInSink> sink;
    MediaObjectID device = 0;
    MediaObjectID sinkStream = 0;
    std::shared_ptr<SinkBufferQueue> queue;
};

TEST_F(SinkBufferQueueTest, EachFrameArrivesWithItsPresentationTime) {
    EXPECT_FALSE(hasRoom()) << "no room before the stream starts";
    EXPECT_EQ(queue->enqueue(sampleOf(solidFrame(0xFF000001), 1)), kIllegalOperation);
    ASSERT_EQ(hardware->startStream(device, sinkStream), kMediaNoError);
    EXPECT_EQ(hardware->startStream(device, sinkStream), kMediaNoError) << "starting twice is harmless";

    std::vector<StandInSink::Frame> sent;
    for (std::uint32_t i = 1; i <= 20; ++i) {
        const std::int64_t presentationTime = 1'000'000'000LL * i + 7;
        ASSERT_EQ(send(0xFF000000u | i, presentationTime), kMediaNoError) << "frame " << i;
        sent.push_back({presentationTime, 0xFF000000u | i});
        std::this_thread::sleep_for(16ms); // the stream manager's frame period
    }
    // Every frame arrives whole, in its place, with its own presentation time.
    expectReceived(sent);

    ASSERT_EQ(hardware->stopStream(device, sinkStream), kMediaNoError);
    EXPECT_FALSE(hasRoom());
    EXPECT_EQ(queue->enqueue(sampleOf(solidFrame(0xFF0000FF), 99)), kIllegalOperation) << "stopped";
}

TEST_F(SinkBufferQueueTest, AFrameWithoutAFreeBufferIsDroppedAndTheQueueRecovers) {
    ASSERT_EQ(hardware->startStream(device, sinkStream), kMediaNoError);
    sink->setHolding(true);
    // The sink keeps every buffer it gets: soon none is free.
    std::uint32_t next = 1;
    while (next < 10 && send(0xFF000000u | next, next) == kMediaNoError) {
        ++next;
        if (eventually([&] { return !hasRoom(); }, 200ms, 5ms)) break;
    }
    ASSERT_FALSE(hasRoom());
    const std::size_t held = sink->frames().size();
    ASSERT_GE(held, 1u);
    EXPECT_EQ(queue->enqueue(sampleOf(solidFrame(0xFFABCDEF), 555)), kMediaNoError) << "dropping is no failure";

    sink->setHolding(false);
    // The sink may lose the first frame while it takes its buffers back;
    // the ones after it arrive.
    bool arrived = false;
    for (std::int64_t pts = 777; pts < 787 && !arrived; ++pts) {
        ASSERT_EQ(send(0xFF00FF00, pts), kMediaNoError);
        arrived = eventually(
            [&] {
                const auto frames = sink->frames();
                return !frames.empty() && frames.back().presentationTime == pts;
            },
            500ms, 5ms);
    }
    EXPECT_TRUE(arrived) << "frames never flowed again after the release";
    const auto frames = sink->frames();
    EXPECT_TRUE(std::none_of(frames.begin(), frames.end(), [](const auto& f) { return f.presentationTime == 555; }))
        << "the dropped frame reached the sink";
}

// A frame enqueued again in the next cycle, as the stream manager does when
// no new camera frame came, reaches the sink as well: the buffer that
// carried it is queued again only when no other buffer is free.
TEST_F(SinkBufferQueueTest, AFrameSentAgainArrivesEachTime) {
    ASSERT_EQ(hardware->startStream(device, sinkStream), kMediaNoError);
    const PixelBufferRef frames[] = {solidFrame(0xFF000011), solidFrame(0xFF000022)};
    std::vector<StandInSink::Frame> sent;
    const int pattern[] = {0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1};
    for (std::size_t i = 0; i < std::size(pattern); ++i) {
        const auto presentationTime = static_cast<std::int64_t>(100 + i);
        const PixelBufferRef& frame = frames[pattern[i]];
        ASSERT_EQ(send(frame, presentationTime), kMediaNoError) << "frame " << i;
        sent.push_back({presentationTime, pattern[i] == 0 ? 0xFF000011u : 0xFF000022u});
        std::this_thread::sleep_for(16ms); // the stream manager's frame period
    }
    expectReceived(sent);
}

// A frame prepared ahead waits, written, in a free buffer: it goes out
// only when it is enqueued, with the enqueue's time, and a frame enqueued
// in its place goes out instead.
TEST_F(SinkBufferQueueTest, APreparedFrameGoesOutOnlyWhenEnqueued) {
    ASSERT_EQ(hardware->startStream(device, sinkStream), kMediaNoError);
    ASSERT_EQ(send(0xFF000001, 1), kMediaNoError);
    ASSERT_TRUE(eventually([&] { return sink->frames().size() == 1; }));

    const PixelBufferRef prepared = solidFrame(0xFF102030);
    ASSERT_TRUE(eventually([&] { return hasRoom(); }, 5s, 5ms));
    queue->prepare(prepared);
    queue->prepare(prepared); // written once: nothing more to do
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink->frames().size(), 1u) << "preparing sends nothing";

    ASSERT_EQ(queue->enqueue(sampleOf(prepared, 2)), kMediaNoError);
    ASSERT_TRUE(eventually([&] { return sink->frames().size() == 2; }));
    EXPECT_EQ(sink->frames().back().presentationTime, 2);
    EXPECT_EQ(sink->frames().back().firstPixel, 0xFF102030u);

    queue->prepare(solidFrame(0xFF405060));
    ASSERT_EQ(send(0xFF708090, 3), kMediaNoError);
    ASSERT_TRUE(eventually([&] { return sink->frames().size() == 3; }));
    EXPECT_EQ(sink->frames().back().presentationTime, 3);
    EXPECT_EQ(sink->frames().back().firstPixel, 0xFF708090u) << "the frame enqueued, not the one prepared";
}

TEST_F(SinkBufferQueueTest, RefusesFramesItCannotCarry) {
    ASSERT_EQ(hardware->startStream(device, sinkStream), kMediaNoError);
    ASSERT_TRUE(eventually([&] { return hasRoom(); }, 5s, 5ms));
    EXPECT_EQ(queue->enqueue(sampleOf(solidFrame(0xFF000000, 640, 480), 1)), kIllegalOperation);
    EXPECT_EQ(queue->enqueue(SampleBuffer{}), kIllegalOperation);

    // The sink goes away while streaming: the queue fails, so that the
    // stream manager stops and looks for the virtual camera again.
    sink.reset();
    EXPECT_TRUE(eventually([&] { return queue->enqueue(sampleOf(solidFrame(0xFF000000), 2)) == kBadObject; }));
    EXPECT_EQ(hardware->startStream(device, sinkStream), kBadObject);
}

TEST_F(SinkBufferQueueTest, DroppingTheQueueOrTheHardwareEndsTheOutput) {
    ASSERT_EQ(hardware->startStream(device, sinkStream), kMediaNoError);
    const std::string feedName = "corvane-lumeport-feed";
    ASSERT_TRUE(eventually([&] { return pipewireNodeID(feedName).has_value(); }));
    queue.reset();
    EXPECT_TRUE(eventually([&] { return !pipewireNodeID(feedName).has_value(); })) << "the output outlived its queue";
    EXPECT_EQ(hardware->startStream(device, sinkStream), kIllegalOperation);

    ASSERT_EQ(hardware->copyBufferQueue(sinkStream, queue), kMediaNoError);
    ASSERT_EQ(hardware->startStream(device, sinkStream), kMediaNoError);
    hardware.reset();
    EXPECT_EQ(queue->count(), queue->capacity());
    EXPECT_EQ(queue->enqueue(sampleOf(solidFrame(0xFF000000), 3)), kNotRunning);
}

} // namespace
} // namespace lumeport
