// PipeWireMediaHardware against the real camera extension on the private
// PipeWire session: discovery of the device and its streams, the client
// list and its listener, refusals, and losing and regaining the server.

#include "platform/pipewire/app/pipewire_media_hardware.h"

#include "common/log.h"
#include "common/lp_const.h"
#include "common/serial_queue.h"
#include "pipewire_app_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace lumeport {
namespace {

using namespace test;
using namespace pipewire_media_status;

constexpr MediaPropertyAddress kDevicesAddress{media_selector::kHardwareDevices, media_selector::kScopeGlobal, 0};
constexpr MediaPropertyAddress kUidAddress{media_selector::kDeviceUID, media_selector::kScopeGlobal, 0};
constexpr MediaPropertyAddress kStreamsAddress{media_selector::kDeviceStreams, media_selector::kScopeGlobal, 0};
constexpr MediaPropertyAddress kClientListAddress{0x73696E6B, media_selector::kScopeGlobal, 0}; // 'sink'

// The client list address has a name of its own; other addresses are spelled out from their
// numbers. 0x666F6F20 is the bytes f, o, o and space, and element 12 is written in decimal, padded
// to four digits.
TEST(PipeWirePropertyKeyTest, NamesTheNodePropertyOfAnAddress) {
    EXPECT_EQ(pipewirePropertyKey(kClientListAddress), std::string(customSinkExtensionProperty));
    EXPECT_EQ(pipewirePropertyKey({0x666F6F20, 0x6F757470, 12}), "4cc_foo _outp_0012");
    // Bytes that are not printable never make a key with control characters.
    EXPECT_EQ(pipewirePropertyKey({0x00410A42, media_selector::kScopeGlobal, 0}), "4cc_?A?B_glob_0000");
}

// Block calls recorded from the queue they run on.
struct ListenerLog {
    // Guards addresses, which the queue fills while the test reads it.
    std::mutex mutex;
    std::vector<MediaPropertyAddress> addresses;
    // Atomic because the block writes it without the mutex. It only ever goes from true to false,
    // so one call on the wrong thread is enough to fail the test.
    std::atomic<bool> ranOnQueue{true};

    // The block holds a plain pointer to this log, so the log must outlive the registration. The
    // queue is held by shared pointer and lives as long as the block.
    MediaHardware::PropertyListenerBlock block(const std::shared_ptr<SerialQueue>& queue) {
        return [this, queue](std::uint32_t count, const MediaPropertyAddress* changed) {
            if (!queue->isCurrent()) ranOnQueue = false;
            std::lock_guard lock(mutex);
            for (std::uint32_t i = 0; i < count; ++i) addresses.push_back(changed[i]);
        };
    }
    // Counts the addresses delivered: one call that brings two addresses adds two.
    std::size_t calls() {
        std::lock_guard lock(mutex);
        return addresses.size();
    }
};

class PipeWireMediaHardwareTest : public ::testing::Test {
protected:
    // Without a session the test is skipped, unless LUMEPORT_REQUIRE_PIPEWIRE is set to any value,
    // even an empty one; then it fails. Either way the test body does not run.
    void SetUp() override {
        if (!pipewireSessionReachable()) {
            if (std::getenv("LUMEPORT_REQUIRE_PIPEWIRE")) FAIL() << "no PipeWire session is reachable";
            GTEST_SKIP() << "no PipeWire session is reachable";
        }
        startExtension();
    }

    // Also called from a test body to bring the extension back. A failed ASSERT leaves only this
    // function: after SetUp the test body is not run, but a test that calls it directly goes on.
    void startExtension() {
        extension.emplace(std::vector<std::string>{appTestExtensionPath().string()});
        ASSERT_GT(extension->pid(), 0);
        // The extension publishes its source, then its sink.
        ASSERT_TRUE(eventually([&] {
            // Waiting for the device alone would be too early, since it can show up with the
            // source as its only stream; tests that take the last stream as the sink need both.
            std::vector<MediaObjectID> ids;
            const auto id = device();
            return id && hardware->getObjectListProperty(*id, kStreamsAddress, ids) == kMediaNoError && ids.size() == 2;
        })) << "the virtual camera did not appear";
    }

    // Nothing is returned both when the call fails and when the number of devices is not exactly
    // one, so a second camera on the session would fail these tests.
    std::optional<MediaObjectID> device() {
        std::vector<MediaObjectID> devices;
        if (hardware->getObjectListProperty(kMediaSystemObject, kDevicesAddress, devices) != kMediaNoError ||
            devices.size() != 1) {
            return std::nullopt;
        }
        return devices.front();
    }
    // The source comes first and the sink last; callers rely on that order. A failed call is
    // reported here and gives an empty list.
    std::vector<MediaObjectID> streams(MediaObjectID device) {
        std::vector<MediaObjectID> ids;
        EXPECT_EQ(hardware->getObjectListProperty(device, kStreamsAddress, ids), kMediaNoError);
        return ids;
    }
    // Nothing means the property was refused, while an empty string means the source has no
    // client. The tests compare with "" to tell the two apart.
    std::optional<std::string> clientList(MediaObjectID source) {
        std::string value;
        if (hardware->getStringProperty(source, kClientListAddress, value) != kMediaNoError) return std::nullopt;
        return value;
    }
    // The spawned process is gst-launch itself, with no shell between, so the child's pid is the
    // one expected in the client list.
    std::unique_ptr<Child> startCapture() {
        return std::make_unique<Child>(std::vector<std::string>{"gst-launch-1.0", "-q", "pipewiresrc",
                                                                "target-object=" + std::string(kSourceNodeName), "!",
                                                                "video/x-raw,format=ARGB", "!", "fakesink"});
    }

    // Made with the fixture, before SetUp starts the extension. Members are destroyed in reverse
    // order, so the extension ends while this object still exists.
    std::shared_ptr<PipeWireMediaHardware> hardware = PipeWireMediaHardware::create();
    std::optional<Child> extension;
};

TEST_F(PipeWireMediaHardwareTest, TheVirtualCameraIsOneDeviceWithItsSourceThenItsSink) {
    const auto id = device();
    ASSERT_TRUE(id);
    // Device IDs start at kFirstDeviceID, whereas streams go by their PipeWire node IDs, as the
    // comparison with pw-dump below shows.
    EXPECT_GE(*id, PipeWireMediaHardware::kFirstDeviceID);
    std::string uid;
    ASSERT_EQ(hardware->getStringProperty(*id, kUidAddress, uid), kMediaNoError);
    EXPECT_EQ(uid, DEVICE_UUID);

    // pw-dump is a separate view of the graph, so the stream IDs are not checked against the
    // hardware's own answer.
    const auto source = pipewireNodeID(std::string(kSourceNodeName));
    const auto sink = pipewireNodeID(std::string(kSinkNodeName));
    ASSERT_TRUE(source && sink);
    EXPECT_EQ(streams(*id), (std::vector<MediaObjectID>{*source, *sink}));
    EXPECT_EQ(clientList(*source), "") << "nobody is linked yet";
    // Properties by name are the node's own (the V4L2 ones are read so).
    std::string name;
    EXPECT_EQ(hardware->getNamedStringProperty(*source, "node.name", name), kMediaNoError);
    EXPECT_EQ(name, kSourceNodeName);
}

TEST_F(PipeWireMediaHardwareTest, TheDeviceKeepsItsIDWhileItsStreamsComeAndGo) {
    const auto before = device();
    ASSERT_TRUE(before);
    const auto oldStreams = streams(*before);
    // Ends the process and waits for it, but news of the removed nodes reaches the hardware later,
    // hence the polling.
    extension.reset();
    ASSERT_TRUE(eventually([&] {
        std::vector<MediaObjectID> devices;
        // An empty list must come with success. device() could not show this, as it returns
        // nothing for errors too.
        return hardware->getObjectListProperty(kMediaSystemObject, kDevicesAddress, devices) == kMediaNoError &&
               devices.empty();
    })) << "the device stayed after its nodes went";
    std::vector<MediaObjectID> none;
    // While its nodes are gone the old ID is refused as an unknown object, yet it is not given up:
    // the same ID must return below.
    EXPECT_EQ(hardware->getObjectListProperty(*before, kStreamsAddress, none), kBadObject);
    std::string uid;
    EXPECT_EQ(hardware->getStringProperty(*before, kUidAddress, uid), kBadObject);

    startExtension();
    EXPECT_EQ(device(), before);
    const auto newStreams = streams(*before);
    ASSERT_EQ(newStreams.size(), 2u);
    // The nodes are looked up afresh, because the restarted extension publishes new ones: the
    // device ID is kept, the stream IDs need not be.
    EXPECT_EQ(newStreams.front(), pipewireNodeID(std::string(kSourceNodeName)));
    EXPECT_EQ(newStreams.back(), pipewireNodeID(std::string(kSinkNodeName)));
}

TEST_F(PipeWireMediaHardwareTest, RefusesWhatTheVirtualCameraDoesNotHave) {
    const auto id = device();
    ASSERT_TRUE(id);
    const auto ids = streams(*id);
    ASSERT_EQ(ids.size(), 2u);
    const MediaObjectID source = ids.front();
    const MediaObjectID sink = ids.back();
    // Lies outside the IDs that the test got from the hardware, so every call on it names an
    // unknown object.
    constexpr MediaObjectID kNoSuchObject = 0x7FFF0000;
    std::vector<MediaObjectID> list;
    std::string text;
    std::shared_ptr<SinkBufferQueue> queue;

    struct Case {
        const char* what;
        std::function<MediaStatus()> call;
        MediaStatus expected;
    };
    // Three kinds of refusal are told apart: kBadObject for an object that does not exist,
    // kUnknownProperty for an existing object without that property, and kIllegalOperation for a
    // call that does not fit the object or its state. Starting on an unknown device gives
    // kBadObject although no queue was copied either, so the missing device takes precedence. The
    // calls hold references to the locals above and run only in the loop below.
    const std::vector<Case> cases = {
        {"streams of an unknown device",
         [&] { return hardware->getObjectListProperty(kNoSuchObject, kStreamsAddress, list); }, kBadObject},
        {"devices of a device", [&] { return hardware->getObjectListProperty(*id, kDevicesAddress, list); },
         kUnknownProperty},
        {"devices in another scope",
         [&] {
             return hardware->getObjectListProperty(kMediaSystemObject,
                                                    {media_selector::kHardwareDevices, 0x696E7074, 0}, list);
         },
         kUnknownProperty},
        {"client list of an unknown stream",
         [&] { return hardware->getStringProperty(kNoSuchObject, kClientListAddress, text); }, kBadObject},
        {"client list of the sink", [&] { return hardware->getStringProperty(sink, kClientListAddress, text); },
         kUnknownProperty},
        {"client list of the device", [&] { return hardware->getStringProperty(*id, kClientListAddress, text); },
         kUnknownProperty},
        {"a named property the source does not have",
         [&] { return hardware->getNamedStringProperty(source, "lumeport.no-such-property", text); },
         kUnknownProperty},
        {"a named property of an unknown stream",
         [&] { return hardware->getNamedStringProperty(kNoSuchObject, "node.name", text); }, kBadObject},
        {"queue of the source", [&] { return hardware->copyBufferQueue(source, queue); }, kIllegalOperation},
        {"queue of an unknown stream", [&] { return hardware->copyBufferQueue(kNoSuchObject, queue); }, kBadObject},
        {"start without a queue", [&] { return hardware->startStream(*id, sink); }, kIllegalOperation},
        {"stop without a queue", [&] { return hardware->stopStream(*id, sink); }, kIllegalOperation},
        {"start on another device", [&] { return hardware->startStream(kNoSuchObject, sink); }, kBadObject},
        {"remove an unknown listener", [&] { return hardware->removePropertyListener(12345); }, kIllegalOperation},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // Both refused copies must have left the output pointer empty.
    EXPECT_FALSE(queue);
}

TEST_F(PipeWireMediaHardwareTest, ListenerHearsTheClientListOnItsQueueUntilRemoved) {
    const auto id = device();
    ASSERT_TRUE(id);
    // The client list belongs to the source, the first stream; the sink refuses the same address.
    const MediaObjectID source = streams(*id).front();
    auto queue = SerialQueue::create("listener test");
    ListenerLog log;
    MediaHardware::ListenerToken token = 0;
    ASSERT_EQ(hardware->addPropertyListener(source, kClientListAddress, *queue, log.block(queue), token),
              kMediaNoError);
    // The value the node holds already ("") is delivered once.
    ASSERT_TRUE(eventually([&] { return log.calls() >= 1; }));

    auto capture = startCapture();
    const std::string pid = std::to_string(capture->pid());
    EXPECT_TRUE(eventually([&] { return clientList(source) == pid; })) << clientList(source).value_or("(none)");
    EXPECT_GE(log.calls(), 2u);
    capture.reset();
    EXPECT_TRUE(eventually([&] { return clientList(source) == ""; })) << clientList(source).value_or("(none)");
    const std::size_t heard = log.calls();
    // One call for the value already held, one for the client that came and one for its leaving
    // make three. It is a lower bound, as the value may change in more steps.
    EXPECT_GE(heard, 3u);
    {
        // The listener is still registered here, so the queue could add an address during the
        // loop.
        std::lock_guard lock(log.mutex);
        for (const auto& address : log.addresses) EXPECT_EQ(address, kClientListAddress);
    }
    EXPECT_TRUE(log.ranOnQueue);

    ASSERT_EQ(hardware->removePropertyListener(token), kMediaNoError);
    // A token is good for one removal; the second try is refused like a token never given out.
    EXPECT_EQ(hardware->removePropertyListener(token), kIllegalOperation);
    // A second capture changes the client list again, which a listener still registered would
    // hear.
    auto again = startCapture();
    EXPECT_TRUE(eventually([&] { return clientList(source) == std::to_string(again->pid()); }));
    // Waits until the queue has run what it already holds, so that a late call would be counted
    // before the comparison.
    queue->sync([] {});
    EXPECT_EQ(log.calls(), heard) << "a removed listener is not called";
}

// A PipeWire server of the test's own, under a name nobody else uses, that
// the test stops and starts again.
class PipeWireServerLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pipewireSessionReachable()) {
            if (std::getenv("LUMEPORT_REQUIRE_PIPEWIRE")) FAIL() << "no PipeWire session is reachable";
            GTEST_SKIP() << "no PipeWire session is reachable";
        }
        // The process ID keeps test programs that run at the same time from sharing a server name.
        options.remoteName = "lumeport-app-test-" + std::to_string(getpid());
        options.timeout = 1s;
    }
    // The server gets the name that the hardware is told to connect to, which is how the two meet.
    // On a second start emplace destroys the earlier child first, so two servers never compete for
    // the name.
    void startServer() {
        server.emplace(std::vector<std::string>{"pipewire"},
                       std::vector<std::string>{"PIPEWIRE_CORE=" + options.remoteName});
    }
    // Serves as the probe for the connection: only the status counts, and the list is dropped.
    MediaStatus listDevices(const std::shared_ptr<PipeWireMediaHardware>& hardware) {
        std::vector<MediaObjectID> devices;
        return hardware->getObjectListProperty(kMediaSystemObject, kDevicesAddress, devices);
    }

    PipeWireMediaHardware::Options options;
    std::optional<Child> server;
};

TEST_F(PipeWireServerLossTest, EveryCallFailsWithoutAServerAndTheNextCallReconnects) {
    // Created before any server exists, so creation must succeed without a connection and later
    // calls have to make it.
    auto hardware = PipeWireMediaHardware::create(options);
    std::vector<MediaObjectID> list;
    std::string text;
    std::shared_ptr<SinkBufferQueue> queue;
    MediaHardware::ListenerToken token = 0;
    auto serial = SerialQueue::create("server loss test");
    EXPECT_EQ(listDevices(hardware), kNotRunning);
    EXPECT_EQ(hardware->getObjectListProperty(PipeWireMediaHardware::kFirstDeviceID, kStreamsAddress, list),
              kNotRunning);
    EXPECT_EQ(hardware->getStringProperty(PipeWireMediaHardware::kFirstDeviceID, kUidAddress, text), kNotRunning);
    // The stream ID 40 is arbitrary. With no server there is no graph to look it up in, so
    // kNotRunning is expected rather than kBadObject.
    EXPECT_EQ(hardware->copyBufferQueue(40, queue), kNotRunning);
    EXPECT_EQ(hardware->startStream(PipeWireMediaHardware::kFirstDeviceID, 40), kNotRunning);
    EXPECT_EQ(hardware->addPropertyListener(
                  40, kClientListAddress, *serial, [](std::uint32_t, const MediaPropertyAddress*) {}, token),
              kNotRunning);
    EXPECT_FALSE(queue);

    startServer();
    ASSERT_TRUE(eventually([&] { return listDevices(hardware) == kMediaNoError; }))
        << "no connection once the server runs";
    server->stop();
    // stop() returns once the process has ended, but the hardware may notice the closed connection
    // a little later. The same object is used throughout, so the reconnection needs no new one.
    EXPECT_TRUE(eventually([&] { return listDevices(hardware) == kNotRunning; })) << "the lost server went unnoticed";
    startServer();
    EXPECT_TRUE(eventually([&] { return listDevices(hardware) == kMediaNoError; })) << "no reconnection";
}

TEST_F(PipeWireServerLossTest, UserIsToldOnceThatPipeWireIsNotRunningAndAgainWhenItIsBack) {
    // With logging off, the messages to the user must still reach standard error.
    Log::setEnabled(false);
    Log::setProgramName("corvane-lumeport");
    auto hardware = PipeWireMediaHardware::create(options);
    testing::internal::CaptureStderr();
    for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(listDevices(hardware), kNotRunning);
    const std::string missing = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // reason in the brackets open.
    EXPECT_EQ(missing.rfind("corvane-lumeport: PipeWire is not running (", 0), 0u) << missing;
    // Three failed calls may print one line between them, so exactly one newline is expected.
    EXPECT_EQ(std::count(missing.begin(), missing.end(), '\n'), 1) << missing;

    startServer();
    testing::internal::CaptureStderr();
    // The result is kept and checked after the capture has been collected; an ASSERT at this point
    // could return with standard error still redirected.
    const bool connected = eventually([&] { return listDevices(hardware) == kMediaNoError; });
    const std::string back = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(connected);
    // The whole text is compared, so attempts that fail while the server starts must not print the
    // first message again. The server's own output cannot mix in, as Child sends it to /dev/null.
    EXPECT_EQ(back, "corvane-lumeport: connected to PipeWire\n");
}

} // namespace
} // namespace lumeport
