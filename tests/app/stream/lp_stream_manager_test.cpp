/*
 * Drives a stream manager through its life against fakes of the media hardware, the running
 * applications, the camera controller and the serial queue. The tests call tick() themselves and
 * move queued work and the 16 ms enqueue timer on with runPending() and advance(). In the usual
 * path a first tick makes the controller, finds the virtual camera and listens to its client list;
 * once the camera is connected and a client is announced, the next tick starts the stream. Other
 * tests leave that path at one point, with closed gates, odd client lists, full queues, refused
 * calls, stalls or stops.
 */
#include "app/lp_stream_manager.h"

#include "common/lp_const.h"
#include "common/manual_queue.h"
#include "display/display_size.h"
#include "support/fake_camera_device.h"
#include "support/fake_media_hardware.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lumeport {
namespace {

using namespace std::chrono_literals;

// The device publishes its streams in this order, and the manager is expected to take the first as
// the source and the second as the sink.
constexpr MediaObjectID kSource = 21;
constexpr MediaObjectID kSink = 22;
const std::string kOwnPath = "/opt/corvane/lumeport/corvane-lumeport/bin/corvane-lumeport";

// Counts the calls it gets and leaves the connection state to the test. The handler the manager
// installs is kept, so a test can call it as a new camera frame would.
class FakeDeviceController final : public DeviceController {
public:
    PixelBufferRef pixelBuffer() const override { return frame; }
    bool hasConnected() const override { return connected; }
    void streamResume() override { ++resumes; }
    void streamSuspend() override {
        ++suspends;
        // Closing at once leaves stop() no session to wait for. The termination test turns this
        // off to make it wait.
        if (closeOnSuspend) connected = false;
    }
    void execute() override { ++executes; }
    void setLiveFrameHandler(LiveFrameHandler handler) override { liveFrameHandler = std::move(handler); }

    LiveFrameHandler liveFrameHandler;
    // The same buffer is given out on each call, so tests can compare a queued image with it
    // directly.
    PixelBufferRef frame = PixelBuffer::create(nullptr, kDisplaySize);
    // Closed from another thread in the termination test, as the camera thread would.
    std::atomic<bool> connected = false;
    bool closeOnSuspend = true;
    int resumes = 0;
    int suspends = 0;
    int executes = 0;
};

class LPStreamManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setSerialDispatchQueue(queue);
        // Pid 100 is the ordinary client and 200 the manager's own process. Pid 300 has a path
        // below but is missing here, so it does not count as a running application.
        applications->applications = {
            {100, "/usr/bin/video-call", std::string("video-call"), std::nullopt, std::nullopt},
            {200, kOwnPath, std::string("Corvane Lumeport"), std::nullopt, std::nullopt},
        };
        // A daemon of this user is listed, but flagged.
        RunningApplication daemon{500, "/usr/bin/recording-service", std::string("recording-service"), std::nullopt,
                                  std::nullopt};
        daemon.isDaemon = true;
        applications->applications.push_back(daemon);
        paths = {{100, "/usr/bin/video-call"},
                 {200, kOwnPath},
                 {300, "/usr/libexec/some-daemon"},
                 {500, "/usr/bin/recording-service"}};
        // The callbacks read the fixture's fields at each call, so a test can close a gate or move
        // the clock between two ticks by setting a field.
        LPStreamManager::Dependencies dependencies;
        dependencies.hardware = hardware;
        dependencies.runningApplications = applications;
        dependencies.makeDeviceController = [this] {
            ++controllersMade;
            return controller;
        };
        dependencies.isExtensionReady = [this] { return extensionReady; };
        dependencies.isConsoleUser = [this] { return consoleUser; };
        dependencies.processPath = [this](int pid) -> std::optional<std::string> {
            auto it = paths.find(pid);
            if (it == paths.end()) return std::nullopt;
            return it->second;
        };
        // Matched against a client's path, which keeps pid 200 from holding the stream open for
        // itself.
        dependencies.ignoredClients = {kOwnPath};
        dependencies.now = [this] { return clock; };
        dependencies.stoppedExtensionProcesses = [this] { return stoppedExtension; };
        dependencies.restartExtension = [this](const std::string& reason) { restarts.push_back(reason); };
        manager = LPStreamManager::create(dependencies);
    }
    void TearDown() override {
        // The manager goes first, while its queue is still installed and the fields its callbacks
        // read still exist.
        manager.reset();
        setSerialDispatchQueue(nullptr);
    }

    // The device id is left to the fake; other tests rely on it being 10.
    void publishCamera() { hardware->publishDevice(std::string(DEVICE_UUID), {kSource, kSink}); }
    // Sets the list, notifies the listener and then runs the queue, because the notification is
    // handled on the serial queue. A tick must have installed the listener on kSource beforehand.
    void announceClients(const std::string& list) {
        hardware->setClientList(kSource, list);
        hardware->notifyClientList(kSource);
        queue->runPending();
    }
    // Reaches streaming: controller made, camera up, a video client listed.
    void startStreaming() {
        publishCamera();
        manager->tick(); // creates the controller
        controller->connected = true;
        announceClients("100");
        manager->tick();
        ASSERT_TRUE(manager->isStreaming());
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeMediaHardware> hardware = std::make_shared<FakeMediaHardware>();
    std::shared_ptr<FakeRunningApplications> applications = std::make_shared<FakeRunningApplications>();
    std::shared_ptr<FakeDeviceController> controller = std::make_shared<FakeDeviceController>();
    std::map<int, std::string> paths;
    bool extensionReady = true;
    bool consoleUser = true;
    int controllersMade = 0;
    // The sink watch's clock, the extension's stopped processes and the
    // restarts asked for.
    SinkIntakeWatch::Clock::time_point clock{};
    std::vector<int> stoppedExtension;
    std::vector<std::string> restarts;
    std::shared_ptr<LPStreamManager> manager;
};

TEST(SelectorName, FourCharacterCodes) {
    // The characters are packed with the first one highest: s is 0x73, i 0x69, n 0x6E and k 0x6B.
    // Names of 0, 3 or 5 characters give 0.
    EXPECT_EQ(convertedToCMIOObjectPropertySelectorName("sink"), 0x73696E6Bu);
    EXPECT_EQ(convertedToCMIOObjectPropertySelectorName("glob"), 0x676C6F62u);
    EXPECT_EQ(convertedToCMIOObjectPropertySelectorName("sin"), 0u);
    EXPECT_EQ(convertedToCMIOObjectPropertySelectorName("sinks"), 0u);
    EXPECT_EQ(convertedToCMIOObjectPropertySelectorName(""), 0u);
}

TEST_F(LPStreamManagerTest, GatesKeepEverythingIdle) {
    publishCamera();
    // One gate is closed at a time with the camera already published, so each gate alone must be
    // enough to hold the tick back.
    extensionReady = false;
    manager->tick();
    consoleUser = false;
    extensionReady = true;
    manager->tick();
    EXPECT_EQ(controllersMade, 0);
    EXPECT_FALSE(manager->hasSinkStreamQueue());
    EXPECT_TRUE(hardware->listeners.empty());
}

TEST_F(LPStreamManagerTest, FirstEligibleTickMakesTheControllerWithoutExecuting) {
    manager->tick();
    EXPECT_EQ(controllersMade, 1);
    EXPECT_EQ(controller->executes, 0);
    manager->tick();
    manager->tick();
    EXPECT_EQ(controllersMade, 1) << "made once";
    // Three ticks give two calls, because the tick that makes the controller does not execute it.
    EXPECT_EQ(controller->executes, 2) << "once a second while not streaming";
}

TEST_F(LPStreamManagerTest, PreparesQueueAndListenerOnTheSourceStream) {
    publishCamera();
    manager->tick();
    EXPECT_EQ(manager->deviceId(), MediaObjectID{10});
    EXPECT_EQ(manager->sourceStreamId(), kSource);
    EXPECT_EQ(manager->sinkStreamId(), kSink);
    ASSERT_TRUE(manager->hasSinkStreamQueue());
    ASSERT_EQ(hardware->listeners.size(), 1u);
    const auto& listener = hardware->listeners.begin()->second;
    EXPECT_EQ(listener.object, kSource);
    // The first two numbers are the codes of "sink" and "glob" from the selector test above.
    EXPECT_EQ(listener.address, (MediaPropertyAddress{0x73696E6B, 0x676C6F62, 0}));
    EXPECT_EQ(listener.queue, queue.get()) << "notifications arrive on the serial queue";
    manager->tick();
    EXPECT_EQ(hardware->queueCopies, 1) << "prepared once";
    EXPECT_EQ(hardware->listeners.size(), 1u);
}

TEST_F(LPStreamManagerTest, DeviceWithoutSeparateSinkIsNeverPrepared) {
    hardware->publishDevice(std::string(DEVICE_UUID), {kSource});
    manager->tick();
    manager->tick();
    EXPECT_FALSE(manager->hasSinkStreamQueue());
    EXPECT_EQ(hardware->queueCopies, 0);

    FakeMediaHardware other;
    // The device left after this has two usable streams, so the UID alone must rule it out.
    hardware->devices.clear();
    hardware->publishDevice("00000000-0000-0000-0000-000000000000", {kSource, kSink}, 11);
    manager->tick();
    EXPECT_FALSE(manager->hasSinkStreamQueue()) << "another device's UID does not match";
}

TEST_F(LPStreamManagerTest, RepublishedVirtualCameraIsFoundAgainWhileNotStreaming) {
    publishCamera();
    manager->tick();
    ASSERT_EQ(manager->sinkStreamId(), kSink);
    // The extension restarted: same device, new stream objects.
    hardware->streams[10] = {31, 32};
    manager->tick();
    EXPECT_EQ(manager->sourceStreamId(), MediaObjectID{31});
    EXPECT_EQ(manager->sinkStreamId(), MediaObjectID{32});
    ASSERT_EQ(hardware->listeners.size(), 1u);
    EXPECT_EQ(hardware->listeners.begin()->second.object, MediaObjectID{31}) << "listening to the new source";
    manager->tick();
    // Three ticks, two copies: one for the first pair of streams, one for 31 and 32, and none for
    // the last tick.
    EXPECT_EQ(hardware->queueCopies, 2) << "unchanged streams are not prepared again";
}

TEST_F(LPStreamManagerTest, RefusedListenerIsRetriedNextTick) {
    publishCamera();
    hardware->addListenerStatus = -7;
    manager->tick();
    // Queue and listener are tracked separately: a refused listener does not cost the queue, and
    // the next tick tries again.
    EXPECT_TRUE(manager->hasSinkStreamQueue());
    EXPECT_FALSE(manager->hasActiveListener());
    hardware->addListenerStatus = kMediaNoError;
    manager->tick();
    EXPECT_TRUE(manager->hasActiveListener());
}

struct ClientListCase {
    const char* list;
    bool connected;
};

TEST_F(LPStreamManagerTest, ClientListDecidesWhetherAVideoApplicationUsesTheCamera) {
    publishCamera();
    manager->tick();
    // Pieces are judged one by one, and a bad one does not spoil the rest: 99999999999 does not
    // fit an int pid, yet the 100 after it counts. Parsing is strict, so " 100" with its leading
    // space names nobody.
    const std::vector<ClientListCase> cases = {
        {"200,100", true},                    // ourselves and a running video application
        {"200", false},                       // only ourselves
        {"300", false},                       // a daemon: not a running application
        {"500", false},                       // a daemon of this user: listed, never a client
        {"500,100", true},       {"", false}, // nobody
        {"abc,,100x,-5", false},              // pieces that are not numbers name nobody
        {" 100", false},         {"99999999999,100", true},
        {"100", true},
    };
    // The rows share one manager, so a false row after a true one also shows that the flag is
    // cleared again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        announceClients(c.list);
        EXPECT_EQ(manager->isClientConnected(), c.connected);
    }
}

// Readers of the V4L2 device are in the client list too; the extension
// names them in a property of its own, with the device's path.
TEST_F(LPStreamManagerTest, V4l2ReadersAreClientsMarkedAsSuchAndTheDeviceIsKnown) {
    applications->applications.push_back({600, "/usr/bin/ffmpeg", std::string("ffmpeg"), std::nullopt, std::nullopt});
    paths[600] = "/usr/bin/ffmpeg";
    const auto readers = std::pair(kSource, std::string(customV4l2ReadersProperty));
    const auto device = std::pair(kSource, std::string(customV4l2DeviceProperty));
    const auto clients = [this] {
        std::vector<std::string> seen;
        for (const auto& client : manager->videoClients())
            seen.push_back(std::to_string(client.pid) + (client.v4l2 ? " V4L2" : ""));
        return seen;
    };
    publishCamera();
    manager->tick();

    // An extension without the V4L2 output publishes neither property.
    announceClients("100");
    EXPECT_EQ(clients(), (std::vector<std::string>{"100"}));
    EXPECT_EQ(manager->v4l2Device(), "");

    // Our own process and a daemon stay out, whichever device they read.
    hardware->namedStrings[readers] = "600,500,200";
    hardware->namedStrings[device] = "/dev/video9";
    announceClients("100,600,500,200");
    EXPECT_EQ(clients(), (std::vector<std::string>{"100", "600 V4L2"}));
    EXPECT_EQ(manager->v4l2Device(), "/dev/video9");

    // The V4L2 properties change while the client list stays: the next tick sees it.
    hardware->namedStrings[readers] = "";
    hardware->namedStrings[device] = "/dev/video10";
    manager->tick();
    // Pid 600 is still in the client list, so it stays a client and loses just its mark. No
    // notification was sent; the tick read the properties by itself.
    EXPECT_EQ(clients(), (std::vector<std::string>{"100", "600"}));
    EXPECT_EQ(manager->v4l2Device(), "/dev/video10");

    // A V4L2 reader alone is a video client.
    hardware->namedStrings[readers] = "600";
    announceClients("600");
    EXPECT_TRUE(manager->isClientConnected());
    EXPECT_EQ(clients(), (std::vector<std::string>{"600 V4L2"}));
}

TEST_F(LPStreamManagerTest, UnreadablePathCountsAsUnknownAndStillCounts) {
    applications->applications.push_back({400, "", std::string("mystery"), std::nullopt, std::nullopt});
    // Pid 400 has no entry in paths, so the lookup yields nothing. The substitute name matches no
    // ignored path, and the process therefore counts as a client.
    EXPECT_EQ(manager->getProcessPath(400), "unknown");
    EXPECT_TRUE(manager->isNeedSinkStream({400}));
    EXPECT_FALSE(manager->isNeedSinkStream({}));
    applications->applications.clear();
    EXPECT_FALSE(manager->isNeedSinkStream({100})) << "no running applications at all";
}

TEST_F(LPStreamManagerTest, UnreadableClientListLeavesTheFlag) {
    publishCamera();
    manager->tick();
    announceClients("100");
    ASSERT_TRUE(manager->isClientConnected());
    // Without its string the list cannot be read. That differs from an empty list, which would
    // clear the flag: here the last known answer stands.
    hardware->strings.clear();
    hardware->notifyClientList(kSource);
    queue->runPending();
    EXPECT_TRUE(manager->isClientConnected());
}

TEST_F(LPStreamManagerTest, StreamsWhileCameraAndClientAreThereAndEnqueuesFrames) {
    startStreaming();
    EXPECT_EQ(hardware->starts, 1);
    EXPECT_EQ(controller->resumes, 1);
    EXPECT_EQ(queue->activeTimerCount(), 1u) << "the enqueue timer runs";
    const int executesBefore = controller->executes;

    // Three timer periods. While streaming, the timer moves the camera side on as well, with at
    // least one execute() and one frame per period.
    queue->advance(16ms * 3);
    EXPECT_GE(hardware->queue->frames.size(), 3u);
    EXPECT_GE(controller->executes, executesBefore + 3);
    const auto& frame = hardware->queue->frames.back();
    EXPECT_EQ(frame.imageBuffer, controller->frame);
    EXPECT_EQ(frame.formatDescription.width, 1024);
    EXPECT_EQ(frame.formatDescription.height, 768);
    EXPECT_EQ(frame.formatDescription.pixelFormatType, 32u);
    EXPECT_GT(frame.presentationTimeNanos, 0);

    manager->tick();
    EXPECT_EQ(hardware->starts, 1) << "already streaming";
}

// A new camera frame is handed to the sink queue to be written between
// ticks, on the serial queue, and only while the stream runs. A picture
// larger than the display is left to the tick.
TEST_F(LPStreamManagerTest, ANewCameraFrameIsPreparedOnTheSerialQueueWhileStreaming) {
    const PixelSize xga{1024, 768};
    publishCamera();
    manager->tick();
    ASSERT_TRUE(controller->liveFrameHandler) << "installed with the controller";
    // A frame that arrives before the stream runs must leave nothing behind, even after the queue
    // has been run.
    controller->liveFrameHandler(xga);
    queue->runPending();
    EXPECT_TRUE(hardware->queue->prepared.empty()) << "not streaming";

    controller->connected = true;
    announceClients("100");
    manager->tick();
    ASSERT_TRUE(manager->isStreaming());
    controller->liveFrameHandler(xga);
    EXPECT_TRUE(hardware->queue->prepared.empty()) << "prepared on the serial queue, not the camera's thread";
    queue->runPending();
    ASSERT_EQ(hardware->queue->prepared.size(), 1u);
    EXPECT_EQ(hardware->queue->prepared[0], controller->frame);
    // One pixel too many in either direction is enough: 1024x769 and 1025x768 are left out, while
    // exactly 1024x768 was prepared above.
    for (const PixelSize larger : {PixelSize{2048, 1536}, PixelSize{1024, 769}, PixelSize{1025, 768}}) {
        controller->liveFrameHandler(larger);
        queue->runPending();
    }
    EXPECT_EQ(hardware->queue->prepared.size(), 1u) << "larger pictures are drawn in the tick";
    controller->liveFrameHandler(PixelSize{640, 480});
    queue->runPending();
    EXPECT_EQ(hardware->queue->prepared.size(), 2u);

    announceClients("200");
    manager->tick();
    ASSERT_FALSE(manager->isStreaming());
    controller->liveFrameHandler(xga);
    queue->runPending();
    EXPECT_EQ(hardware->queue->prepared.size(), 2u) << "stopped";
}

TEST_F(LPStreamManagerTest, FullQueueDropsFramesAndKeepsStreaming) {
    // The small queue has to be in place before the first tick, because that is when the manager
    // copies it. Nothing takes frames out, so five periods still leave two, and a full queue is
    // not treated as a failed enqueue.
    hardware->queue = std::make_shared<FakeSinkBufferQueue>(2);
    startStreaming();
    queue->advance(16ms * 5);
    EXPECT_EQ(hardware->queue->frames.size(), 2u);
    EXPECT_TRUE(manager->isStreaming());
}

// A stopped extension process, looked for once a tick: after 3 s the
// extension counts as not taking frames, at 10 s it is restarted (once),
// and that holds with or without a client, until the process runs again.
TEST_F(LPStreamManagerTest, AStoppedExtensionIsReportedThenRestartedUntilItRunsAgain) {
    startStreaming();
    stoppedExtension = {4321};
    const auto secondLater = [this] {
        clock += 1s;
        manager->tick();
    };
    // The stall counts from the first tick that sees the process stopped. Sights at 1, 2 and 3 s
    // make it 2 s old, and the fourth makes it 3 s. Seven more bring it to 10 s, where the restart
    // falls due.
    for (int second = 0; second < 3; ++second) secondLater();
    EXPECT_FALSE(manager->sinkIntake().stalled) << "2 s since it was first seen stopped";
    secondLater();
    EXPECT_TRUE(manager->sinkIntake().stalled);
    EXPECT_TRUE(restarts.empty());
    for (int second = 0; second < 7; ++second) secondLater();
    ASSERT_EQ(restarts.size(), 1u) << "at 10 s";
    EXPECT_NE(restarts[0].find("stopped for 10 s"), std::string::npos) << restarts[0];
    secondLater();
    EXPECT_EQ(restarts.size(), 1u);

    announceClients("200");
    manager->tick();
    ASSERT_FALSE(manager->isStreaming());
    EXPECT_TRUE(manager->sinkIntake().stalled) << "still stopped, with no client";
    stoppedExtension.clear();
    secondLater();
    EXPECT_FALSE(manager->sinkIntake().stalled);
}

// A feed whose queue stays full (its link never ran) stalls the same way.
TEST_F(LPStreamManagerTest, AFeedWhoseQueueStaysFullCountsAsNotTaken) {
    hardware->queue = std::make_shared<FakeSinkBufferQueue>(1);
    startStreaming();
    // Two timer periods: the first fills the only place, the second finds it taken and starts the
    // stall.
    queue->advance(32ms);
    ASSERT_EQ(hardware->queue->frames.size(), 1u) << "full from the second tick on";
    for (int second = 0; second < 2; ++second) {
        // The watch's clock and the queue's time are separate. The clock is moved by a whole
        // second, then a single timer period lets the feed look at the queue again.
        clock += 1s;
        queue->advance(16ms);
    }
    EXPECT_FALSE(manager->sinkIntake().stalled) << "full for 2 s";
    clock += 1s;
    queue->advance(16ms);
    EXPECT_TRUE(manager->sinkIntake().stalled);
    hardware->queue->frames.clear();
    queue->advance(16ms);
    EXPECT_FALSE(manager->sinkIntake().stalled) << "room again";
    EXPECT_TRUE(restarts.empty());
}

TEST_F(LPStreamManagerTest, ClientLeavingStopsTheStreamAndResetsEverything) {
    startStreaming();
    announceClients("200");
    // The notification clears just the flag; stopping the stream is left to the tick.
    EXPECT_FALSE(manager->isClientConnected());
    manager->tick();
    EXPECT_FALSE(manager->isStreaming());
    EXPECT_EQ(controller->suspends, 1);
    EXPECT_EQ(hardware->stops, 1);
    EXPECT_FALSE(manager->hasSinkStreamQueue());
    EXPECT_FALSE(manager->deviceId());
    EXPECT_TRUE(hardware->listeners.empty()) << "listener removed";
    EXPECT_EQ(queue->activeTimerCount(), 0u);

    const auto framesAtStop = hardware->queue->frames.size();
    // Long enough for six timer periods, so a timer still running would change the count.
    queue->advance(100ms);
    EXPECT_EQ(hardware->queue->frames.size(), framesAtStop);

    manager->tick();
    EXPECT_TRUE(manager->hasSinkStreamQueue()) << "rebuilt on the next tick";
    EXPECT_EQ(hardware->listeners.size(), 1u);
}

TEST_F(LPStreamManagerTest, FailedEnqueueStopsTheStream) {
    startStreaming();
    // An error status, unlike a full queue, ends the stream from within the timer, without waiting
    // for a tick.
    hardware->queue->enqueueStatus = -9;
    queue->advance(16ms);
    EXPECT_FALSE(manager->isStreaming());
    EXPECT_EQ(controller->suspends, 1);
    EXPECT_EQ(hardware->stops, 1);
}

TEST_F(LPStreamManagerTest, StopWhenNotStreamingDoesNothing) {
    publishCamera();
    manager->tick();
    announceClients("100");
    // The camera was never connected, so nothing streams when the gate closes. The stop must then
    // leave the prepared state alone instead of resetting it.
    extensionReady = false;
    manager->tick();
    EXPECT_TRUE(manager->isClientConnected()) << "not even the client flag is cleared";
    EXPECT_TRUE(manager->hasSinkStreamQueue());
    EXPECT_EQ(hardware->stops, 0);
}

TEST_F(LPStreamManagerTest, FailedStartIsRetried) {
    publishCamera();
    manager->tick();
    controller->connected = true;
    announceClients("100");
    hardware->startStatus = -4;
    manager->tick();
    EXPECT_FALSE(manager->isStreaming());
    // The hardware start comes before the controller is resumed, so a refused start leaves the
    // camera side untouched.
    EXPECT_EQ(controller->resumes, 0);
    EXPECT_FALSE(manager->hasSinkStreamQueue()) << "a failed start looks for the virtual camera again";
    EXPECT_TRUE(hardware->listeners.empty());
    EXPECT_TRUE(manager->isClientConnected()) << "the client list is still what it was";
    hardware->startStatus = kMediaNoError;
    manager->tick();
    EXPECT_TRUE(manager->isStreaming());
    // One copy from the first tick and one from the retry, since the failed start had dropped the
    // queue.
    EXPECT_EQ(hardware->queueCopies, 2);
}

TEST_F(LPStreamManagerTest, StopAtTerminationWaitsForTheSessionToEnd) {
    startStreaming();
    controller->closeOnSuspend = false;
    // stop() blocks the test's own thread, so the session has to be closed from another one.
    std::thread closer([this] {
        std::this_thread::sleep_for(200ms);
        controller->connected = false;
    });
    const auto start = std::chrono::steady_clock::now();
    manager->stop();
    const auto waited = std::chrono::steady_clock::now() - start;
    closer.join();
    EXPECT_FALSE(manager->isStreaming());
    // The clock is read after the other thread has started its 200 ms sleep, so the measured wait
    // can fall somewhat short of that.
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 1500ms) << "the wait ends as soon as the session is closed";
}

TEST_F(LPStreamManagerTest, SessionLossStopsTheStream) {
    startStreaming();
    controller->connected = false;
    manager->tick();
    EXPECT_FALSE(manager->isStreaming());
    // startStreaming() leaves this at 0: its first tick makes the controller and its second starts
    // the stream. The timer was never advanced, so the one call comes from the tick that stopped
    // the stream.
    EXPECT_EQ(controller->executes, 1) << "the camera side advances again once stopped";
}

} // namespace
} // namespace lumeport
