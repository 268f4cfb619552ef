/*
 * Exercises the sink of the device: who may start it, how it pulls frames, and when the pulls
 * pause. A client must first pass authorizedToStartStream, which stores it in the sink; after
 * startStream a timer then requests frames from the host in that client's name. The tests move
 * this timer by hand with fireDue and tick and read the host's records of requests, waiting frames
 * and outputs. Source and sink belong to one device, so starting or stopping the source can also
 * pause or resume the sink's pulls.
 */
#include "extension/lp_extension_device.h"

#include "extension_fixture.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

class LPExtensionStreamSinkTest : public ::testing::Test {
protected:
    ExtensionFixture fixture;
    // Built from the fixture's environment, so the fixture has to be declared first. Tests that
    // change a process path or its foreign code create a second device afterwards.
    std::shared_ptr<LPExtensionDevice> device = LPExtensionDevice::create("Corvane Lumeport", fixture.environment());
    std::shared_ptr<LPExtensionStreamSink> sink = device->streamSink();
    const std::string sinkID{STREAM_SINK_UUID};
};

TEST_F(LPExtensionStreamSinkTest, OnlyTheBackgroundApplicationAtItsInstallPathMayStartTheSink) {
    struct Case {
        const char* name;
        ExtensionClient client;
        bool authorized;
    };
    // The accepted client comes last: the refused ones are checked for leaving no client stored,
    // which could not be seen once one had been accepted.
    const Case cases[] = {
        {"video application", {2, kVideoAppPid, "video"}, false},
        {"unreadable process", {3, 999, "gone"}, false},
        {"no process id", {4, 0, "anonymous"}, false},
        {"background application", {1, kAppPid, "app"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sink->authorizedToStartStream(c.client), c.authorized);
        if (!c.authorized) {
            EXPECT_FALSE(sink->client().has_value());
        }
    }
    // The whole client is stored, not just its process ID, since later requests are compared with
    // it.
    EXPECT_EQ(sink->client(), (ExtensionClient{1, kAppPid, "app"}));
}

TEST_F(LPExtensionStreamSinkTest, ApplicationStartedFromAnotherLocationIsRefused) {
    // The process ID stays that of the application and only its path differs, so the ID alone does
    // not authorize.
    fixture.processPaths[kAppPid] = "/home/user/Downloads/corvane-lumeport";
    auto otherDevice = LPExtensionDevice::create("Corvane Lumeport", fixture.environment());
    EXPECT_FALSE(otherDevice->streamSink()->authorizedToStartStream(fixture.app));

    // Even started, a sink without an authorized client never pulls.
    otherDevice->streamSource()->startStream();
    otherDevice->streamSink()->startStream();
    // The frame gives a pull something to take; it must still be waiting after the tick, with no
    // request made.
    fixture.host->enqueueIntoSink(sinkID, appFrame(1));
    fixture.tick();
    EXPECT_TRUE(fixture.host->consumeRequests().empty());
    EXPECT_EQ(fixture.host->waitingInSink(sinkID), 1u);
}

TEST_F(LPExtensionStreamSinkTest, TheApplicationRunningForeignCodeIsRefusedAtItsInstalledPath) {
    // The path is left at its installed value, so the refusal can only come from the foreign code.
    fixture.foreignCode[kAppPid] = "it runs with LD_PRELOAD naming /tmp/hook.so";
    auto otherDevice = LPExtensionDevice::create("Corvane Lumeport", fixture.environment());
    EXPECT_FALSE(otherDevice->streamSink()->authorizedToStartStream(fixture.app));
    EXPECT_FALSE(otherDevice->streamSink()->client().has_value());
}

TEST_F(LPExtensionStreamSinkTest, AnAuthorizedClientWhoseConnectionIsLaterUsedElsewhereLosesTheSink) {
    ASSERT_TRUE(sink->authorizedToStartStream(fixture.app));
    device->streamSource()->startStream();
    sink->startStream();
    EXPECT_TRUE(sink->stillAuthorized(fixture.app));

    (*fixture.foreignConnection)[kAppPid] = "its PipeWire connection is also held by process 99";
    // More than a query: when the check fails, the sink also forgets its stored client, and
    // without one it makes no further requests.
    EXPECT_FALSE(sink->stillAuthorized(fixture.app));
    EXPECT_FALSE(sink->client().has_value());
    // Its frames are not taken any more.
    fixture.host->enqueueIntoSink(sinkID, appFrame(1));
    // Counted just before the tick, so that requests made earlier do not matter.
    const auto requestsBefore = fixture.host->consumeRequests().size();
    fixture.tick();
    EXPECT_EQ(fixture.host->consumeRequests().size(), requestsBefore);
    EXPECT_EQ(fixture.host->waitingInSink(sinkID), 1u);
    EXPECT_FALSE(sink->authorizedToStartStream(fixture.app)) << "nor may it link again";
}

TEST_F(LPExtensionStreamSinkTest, PullsAtMostOneFramePerTickAndLeavesTheRestForTheNext) {
    ASSERT_TRUE(sink->authorizedToStartStream(fixture.app));
    device->streamSource()->startStream();
    sink->startStream();
    // The argument of appFrame is the presentation time; 100, 101 and 102 come back below as host
    // times and show that the order is kept.
    for (int i = 0; i < 3; ++i) fixture.host->enqueueIntoSink(sinkID, appFrame(100 + i));

    // The first pull is due as soon as the sink starts, so no tick is needed: three waiting frames
    // become two.
    fixture.fireDue();
    EXPECT_EQ(fixture.host->waitingInSink(sinkID), 2u);
    fixture.tick();
    EXPECT_EQ(fixture.host->waitingInSink(sinkID), 1u);
    fixture.tick();
    fixture.tick(); // nothing waits: no scheduled output for this tick
    // Four pulls but three outputs, because the last pull found the queue empty. Sequence numbers
    // count delivered frames from 1, so the outputs are 1 at time 100, 2 at 101 and 3 at 102.
    const auto scheduled = fixture.host->scheduledOutputs();
    ASSERT_EQ(scheduled.size(), 3u);
    for (std::size_t i = 0; i < scheduled.size(); ++i) {
        EXPECT_EQ(scheduled[i].sequenceNumber, i + 1);
        EXPECT_EQ(scheduled[i].hostTimeNanos, 100 + i);
    }
    for (const auto& request : fixture.host->consumeRequests()) EXPECT_EQ(request, fixture.app);
}

TEST_F(LPExtensionStreamSinkTest, ConsumeErrorSkipsTheTickAndTheTimerKeepsRunning) {
    ASSERT_TRUE(sink->authorizedToStartStream(fixture.app));
    device->streamSource()->startStream();
    sink->startStream();
    // Gets the first pull, which finds nothing, out of the way before the count of sent frames is
    // taken.
    fixture.fireDue();
    const auto sentBefore = fixture.host->sentFrames().size();
    fixture.host->enqueueIntoSink(sinkID, appFrame(7));
    // Fails one request only. The frame stays in the queue, so the next tick delivers it and the
    // single output below is that same frame.
    fixture.host->failNextConsume(HostError{"producer went away"});
    fixture.tick();
    EXPECT_EQ(fixture.host->sentFrames().size(), sentBefore);
    EXPECT_TRUE(fixture.host->scheduledOutputs().empty());

    fixture.tick();
    EXPECT_EQ(fixture.host->scheduledOutputs().size(), 1u);
    EXPECT_TRUE(sink->isPulling());
}

TEST_F(LPExtensionStreamSinkTest, FrameWithoutPresentationTimeIsRelayedAndReportedAtTimeZero) {
    ASSERT_TRUE(sink->authorizedToStartStream(fixture.app));
    device->streamSource()->startStream();
    sink->startStream();
    fixture.fireDue();
    const auto sentBefore = fixture.host->sentFrames().size();
    // A time of -1 means the frame has none. It is still sent on, and its output is reported at 0
    // instead of a negative or wrapped time.
    fixture.host->enqueueIntoSink(sinkID, appFrame(-1));
    fixture.tick();
    EXPECT_EQ(fixture.host->sentFrames().size(), sentBefore + 1);
    ASSERT_EQ(fixture.host->scheduledOutputs().size(), 1u);
    EXPECT_EQ(fixture.host->scheduledOutputs()[0].hostTimeNanos, 0u);
}

TEST_F(LPExtensionStreamSinkTest, RestartReusesTheStoredClientAndStopEndsThePulling) {
    ASSERT_TRUE(sink->authorizedToStartStream(fixture.app));
    sink->startStream();
    // Stopping cancels the timer but keeps the client, so the sink can start again without a new
    // authorization.
    sink->stopStream();
    EXPECT_FALSE(sink->isPulling());
    EXPECT_EQ(fixture.sinkQueue->activeTimerCount(), 0u);
    EXPECT_EQ(sink->client(), fixture.app);

    sink->startStream();
    sink->startStream(); // a second start replaces the timer
    EXPECT_EQ(fixture.sinkQueue->activeTimerCount(), 1u);
    fixture.host->enqueueIntoSink(sinkID, appFrame(1));
    // The source was never started here, yet the sink pulls: without a relaying host, its pulls
    // depend only on its own start and client.
    fixture.fireDue();
    ASSERT_EQ(fixture.host->consumeRequests().size(), 1u);
    EXPECT_EQ(fixture.host->consumeRequests()[0], fixture.app);
}

TEST_F(LPExtensionStreamSinkTest, PullsPauseWhileTheHostRelaysAndComeBackWhenFramesWaitForThem) {
    // With this set, the host itself passes frames from sink to source while both run, and the
    // sink must not take them as well.
    fixture.host->relaysSinkFrames = true;
    const std::string sourceID{STREAM_SOURCE_UUID};
    ASSERT_TRUE(sink->authorizedToStartStream(fixture.app));
    sink->startStream();
    EXPECT_TRUE(sink->isPulling()) << "no source runs: frames wait for the pulls";
    EXPECT_FALSE(fixture.host->relayTarget(sinkID).has_value());

    // Starting the source completes the pair: the host gets its relay target and the sink gives up
    // its timer.
    device->streamSource()->startStream();
    EXPECT_EQ(fixture.host->relayTarget(sinkID), sourceID);
    EXPECT_FALSE(sink->isPulling());
    EXPECT_EQ(fixture.sinkQueue->activeTimerCount(), 0u);
    // This frame is left waiting on purpose; the pull that resumes after the source stops has to
    // find it.
    fixture.host->enqueueIntoSink(sinkID, appFrame(1));
    fixture.tick();
    EXPECT_TRUE(fixture.host->consumeRequests().empty());

    device->streamSource()->stopStream();
    EXPECT_FALSE(fixture.host->relayTarget(sinkID).has_value());
    EXPECT_TRUE(sink->isPulling());
    fixture.fireDue();
    EXPECT_EQ(fixture.host->consumeRequests().size(), 1u) << "the pull that starts at once takes the waiting frame";
    EXPECT_EQ(fixture.host->waitingInSink(sinkID), 0u);

    // Stopping the source resumed the pulls above, so the same start and stop is repeated with the
    // sink stopped, where it must not set up a timer.
    sink->stopStream();
    device->streamSource()->startStream();
    EXPECT_FALSE(sink->isPulling()) << "a stopped sink stays stopped";
    device->streamSource()->stopStream();
    EXPECT_FALSE(sink->isPulling());
    EXPECT_EQ(fixture.sinkQueue->activeTimerCount(), 0u);
}

TEST_F(LPExtensionStreamSinkTest, ActiveFormatIndexIsStoredWhateverItsValue) {
    // Going back to 0 shows that a later value replaces an earlier one in both streams.
    for (int index : {0, 1, 0}) {
        StreamProperties properties;
        properties.activeFormatIndex = index;
        sink->setStreamProperties(properties);
        device->streamSource()->setStreamProperties(properties);
        EXPECT_EQ(sink->activeFormatIndex(), index);
        EXPECT_EQ(device->streamSource()->activeFormatIndex(), index);
    }
    sink->setStreamProperties(StreamProperties{});
    EXPECT_EQ(sink->activeFormatIndex(), 0);

    // Asks for exactly what the sink offers. The client list is not among it, as it belongs to the
    // source stream, so its field stays unset.
    const auto answered = sink->streamProperties(sink->availableProperties());
    EXPECT_EQ(answered.activeFormatIndex, 0);
    EXPECT_EQ(answered.sinkBufferQueueSize, 1);
    EXPECT_EQ(answered.sinkBuffersRequiredForStartup, 1);
    EXPECT_EQ(answered.frameDuration, (FrameDuration{1, 60}));
    EXPECT_FALSE(answered.customClientList.has_value());
    EXPECT_FALSE(sink->availableProperties().contains(StreamProperty::CustomClientList));
}

} // namespace
} // namespace lumeport
