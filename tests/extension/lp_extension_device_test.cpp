/*
 * Runs an LPExtensionDevice on the fixture's fake host, whose clock and timer queues are moved by
 * hand, and checks both its state and the frames that reach the host. Starts and stops of the
 * source and the sink change a shared counter, two flags and the generator's timer. While the sink
 * is idle the generator's default screen goes out on the source stream; while it runs, the frames
 * fed into it take that place. Timers act when the fixture's tick() or fireDue() is called, so a
 * test has to call one of them before it looks for frames.
 */
#include "extension/lp_extension_device.h"

#include "extension_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumeport {
namespace {

enum class Step {
    StartSource,
    StopSource,
    StartSink,
    StopSink
};

// The device's state after a step. The counter covers source and sink together, and
// generatorRunning is kept apart from sourcing because the generator can go on after the source
// has stopped.
struct Expected {
    std::uint32_t counter;
    bool sourcing;
    bool sinking;
    bool generatorRunning;
};

// A sequence of steps played on one device, so each expectation builds on the steps before it.
struct RoutingCase {
    const char* name;
    std::vector<std::pair<Step, Expected>> steps;
};

class LPExtensionDeviceTest : public ::testing::Test {
protected:
    // Must stay declared before device: the environment keeps a pointer to this object for making
    // the default screen, so it has to be built first and destroyed last.
    ExtensionFixture fixture;
    std::shared_ptr<LPExtensionDevice> device = LPExtensionDevice::create("Corvane Lumeport", fixture.environment());

    std::vector<FakeVirtualCameraHost::SentFrame> framesAfter(std::size_t from) const {
        auto all = fixture.host->sentFrames();
        // A start beyond the end is cut back to the end and gives an empty list. The iterators
        // come from the local copy, since each call to sentFrames() could return a different
        // vector.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
};

// A start adds one to the counter and a stop takes one off, but not below zero. The flags do not
// count: after two source starts, one stop leaves the counter at 1 with sourcing already false.
// The generator stops only when a source stop brings the counter to 0. With source and sink
// started, stopping the source leaves 1 and stopping the sink leaves 0, yet the generator runs on
// until the source has been started and stopped once more.
TEST_F(LPExtensionDeviceTest, StreamingCounterAndGeneratorFollowEveryOrderOfStartsAndStops) {
    const std::vector<RoutingCase> cases = {
        {"source alone", {{Step::StartSource, {1, true, false, true}}, {Step::StopSource, {0, false, false, false}}}},
        {"sink alone never starts the generator",
         {{Step::StartSink, {1, false, true, false}}, {Step::StopSink, {0, false, false, false}}}},
        {"sink stops first",
         {{Step::StartSource, {1, true, false, true}},
          {Step::StartSink, {2, true, true, true}},
          {Step::StopSink, {1, true, false, true}},
          {Step::StopSource, {0, false, false, false}}}},
        {"source stops first: the generator outlives it",
         {{Step::StartSource, {1, true, false, true}},
          {Step::StartSink, {2, true, true, true}},
          {Step::StopSource, {1, false, true, true}},
          {Step::StopSink, {0, false, false, true}},
          {Step::StartSource, {1, true, false, true}},
          {Step::StopSource, {0, false, false, false}}}},
        {"stops without starts do not wrap the counter",
         {{Step::StopSource, {0, false, false, false}},
          {Step::StopSink, {0, false, false, false}},
          {Step::StartSink, {1, false, true, false}}}},
        {"two source starts count twice",
         {{Step::StartSource, {1, true, false, true}},
          {Step::StartSource, {2, true, false, true}},
          {Step::StopSource, {1, false, false, true}},
          {Step::StopSource, {0, false, false, false}}}},
    };
    for (const auto& routingCase : cases) {
        // Each case gets its own host, queues and device, so no counter or timer carries over; the
        // device of the test class is not used here.
        ExtensionFixture caseFixture;
        auto caseDevice = LPExtensionDevice::create("Corvane Lumeport", caseFixture.environment());
        int index = 0;
        for (const auto& [step, expected] : routingCase.steps) {
            SCOPED_TRACE(std::string(routingCase.name) + ", step " + std::to_string(index++));
            // The device is called directly instead of through its streams, so no client has to be
            // authorized and a stop can come without a start.
            switch (step) {
                case Step::StartSource: caseDevice->startStreamingSource(); break;
                case Step::StopSource: caseDevice->stopStreamingSource(); break;
                case Step::StartSink: caseDevice->startStreamingSink(); break;
                case Step::StopSink: caseDevice->stopStreamingSink(); break;
            }
            EXPECT_EQ(caseDevice->streamingCounter(), expected.counter);
            EXPECT_EQ(caseDevice->sourcing(), expected.sourcing);
            EXPECT_EQ(caseDevice->sinking(), expected.sinking);
            EXPECT_EQ(caseDevice->defaultBufferProvider()->isRunning(), expected.generatorRunning);
            // Starting the source while the generator still runs must not add a second timer, as
            // that would double the frames.
            EXPECT_LE(caseFixture.generatorQueue->activeTimerCount(), 1u);
        }
    }
}

TEST_F(LPExtensionDeviceTest, SourceAloneSendsTheDefaultScreenStampedWithItsTickTime) {
    device->startStreamingSource();
    // Gives the frame that is due at once; the three ticks after it bring the total to four.
    fixture.fireDue();
    for (int i = 0; i < 3; ++i) fixture.tick();

    const auto frames = fixture.host->sentFrames();
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].streamID, STREAM_SOURCE_UUID);
        EXPECT_EQ(frames[i].buffer.imageBuffer, frames[0].buffer.imageBuffer) << "default screen converted once";
        EXPECT_EQ(frames[i].hostTimeNanos, static_cast<std::uint64_t>(frames[i].buffer.presentationTimeNanos));
        if (i > 0) {
            EXPECT_EQ(frames[i].hostTimeNanos - frames[i - 1].hostTimeNanos,
                      static_cast<std::uint64_t>(LPDefaultBufferProvider::kFrameInterval.count()));
        }
    }
    // The fixture's picture is 2 x 2 with all bytes 0xFF, so it shows white in the middle, while
    // the corner has the opaque black around it.
    EXPECT_EQ(frames[0].buffer.imageBuffer->pixel(512, 384), 0xFFFFFFFFu) << "the default screen's centre";
    EXPECT_EQ(frames[0].buffer.imageBuffer->pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(*fixture.defaultScreenLoads, 1);
}

TEST_F(LPExtensionDeviceTest, SinkFramesReplaceTheDefaultScreenAndItResumesWithoutRestart) {
    device->startStreamingSource();
    fixture.fireDue();
    // Process 4431 is listed in the fixture under the authorized path, so the sink accepts this
    // client.
    ASSERT_TRUE(device->streamSink()->authorizedToStartStream(fixture.app));
    device->streamSink()->startStream();
    const std::size_t before = fixture.host->sentFrames().size();

    const SampleBuffer fed = appFrame(1234);
    fixture.host->enqueueIntoSink(std::string(STREAM_SINK_UUID), fed);
    // Advances the generator's queue as well as the sink's, so a generated frame would show up
    // here if it were not held back.
    fixture.tick();

    auto relayed = framesAfter(before);
    ASSERT_EQ(relayed.size(), 1u) << "only the relayed frame, no generated one";
    EXPECT_EQ(relayed[0].buffer.imageBuffer, fed.imageBuffer) << "relayed as it came, without a copy";
    // Two times are in play. The frame goes out with the clock's reading, 5'016'666'667 after one
    // tick, while the output reported for the sink below keeps the buffer's own time, 1234.
    EXPECT_EQ(relayed[0].hostTimeNanos, static_cast<std::uint64_t>(fixture.now->load())) << "host time at relay";
    const auto scheduled = fixture.host->scheduledOutputs();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].sequenceNumber, 1u);
    EXPECT_EQ(scheduled[0].hostTimeNanos, 1234u);

    const auto timersBefore = fixture.generatorQueue->activeTimerCount();
    // The generator's timer has been running all along, so stopping the sink is enough for the
    // next tick to send the default screen. An unchanged timer count shows that none was added.
    device->streamSink()->stopStream();
    const std::size_t afterStop = fixture.host->sentFrames().size();
    fixture.tick();
    auto resumed = framesAfter(afterStop);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_NE(resumed[0].buffer.imageBuffer, fed.imageBuffer);
    EXPECT_EQ(fixture.generatorQueue->activeTimerCount(), timersBefore);
    EXPECT_EQ(*fixture.defaultScreenLoads, 2) << "let go while the sink fed the source, drawn again now";
}

TEST_F(LPExtensionDeviceTest, SinkFramesAreDroppedWhileNoConsumerRunsTheSourceButGoBackToTheProducer) {
    ASSERT_TRUE(device->streamSink()->authorizedToStartStream(fixture.app));
    device->streamSink()->startStream();
    fixture.host->enqueueIntoSink(std::string(STREAM_SINK_UUID), appFrame(10));
    fixture.tick();

    EXPECT_TRUE(fixture.host->sentFrames().empty());
    // The output is reported even though the frame went nowhere; without that, a producer would
    // wait for buffers that never come back.
    EXPECT_EQ(fixture.host->scheduledOutputs().size(), 1u);
}

TEST_F(LPExtensionDeviceTest, GeneratorLeftRunningBySourceStopSendsOnceTheSinkStops) {
    device->startStreamingSource();
    ASSERT_TRUE(device->streamSink()->authorizedToStartStream(fixture.app));
    device->streamSink()->startStream();
    // The counter goes 1, 2 and back to 1 here, so the generator keeps its timer. Stopping the
    // sink then brings it to 0 without ending the timer, and the next tick sends a frame.
    device->streamSource()->stopStream();
    fixture.fireDue();
    fixture.tick();
    EXPECT_TRUE(fixture.host->sentFrames().empty()) << "generated frames are dropped while sinking";

    device->streamSink()->stopStream();
    fixture.tick();
    EXPECT_EQ(fixture.host->sentFrames().size(), 1u);
}

TEST_F(LPExtensionDeviceTest, StreamsAreAddedSourceFirstWithTheOneArgbFormat) {
    const auto streams = fixture.host->streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].streamID, STREAM_SOURCE_UUID);
    EXPECT_EQ(streams[0].localizedName, "Lumeport.Source");
    EXPECT_EQ(streams[0].direction, StreamDirection::Source);
    EXPECT_EQ(streams[1].streamID, STREAM_SINK_UUID);
    EXPECT_EQ(streams[1].localizedName, "Lumeport.Sink");
    EXPECT_EQ(streams[1].direction, StreamDirection::Sink);
    const StreamFormat expected{{PixelBuffer::kPixelFormat32ARGB, 1024, 768}, {1, 60}, {1, 60}};
    for (const auto& stream : streams) {
        // The host's record refers to the stream weakly, so this works only while the device that
        // owns it is alive.
        auto source = stream.source.lock();
        ASSERT_TRUE(source);
        EXPECT_EQ(source->formats(), std::vector<StreamFormat>{expected});
    }
    EXPECT_EQ(device->deviceDescription().deviceID, "23CEA135-69DC-48B8-9FE3-CF04355C7098");
    const auto properties = device->deviceProperties(device->availableProperties());
    EXPECT_EQ(properties.transportType, 0x76697274u);
    EXPECT_EQ(properties.model, "Corvane Lumeport Device Model");
}

// Uses TEST with a fixture of its own because the test class would already have made a device
// before the error could be set. The statement runs in a child process, and its error output is
// matched against the text.
TEST(LPExtensionDeviceDeathTest, StreamRefusedByTheHostEndsTheProcessWithItsReason) {
    ExtensionFixture fixture;
    fixture.host->addStreamError = HostError{"no more nodes"};
    EXPECT_DEATH(LPExtensionDevice::create("Corvane Lumeport", fixture.environment()),
                 "Failed to add stream: no more nodes");
}

} // namespace
} // namespace lumeport
