// The PTP/IP backend against the camera simulator on loopback.

#include "common/serial_queue.h"
#include "platform/ptpip/ptpip_device_browser.h"
#include "ptp/device_info.h"
#include "ptp/live_view_image.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"
#include "ptp/ptp_client.h"
#include "ptp/ptp_event.h"
#include "ptp/ptp_commands.h"
#include "support/camera_sim_process.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace lumeport {
namespace {

using namespace std::chrono_literals;

// Collects what the backend reports, on the callback thread, for the test
// thread to wait on.
class Recorder final : public DeviceBrowserDelegate, public CameraDeviceDelegate {
public:
    void deviceBrowserDidAdd(const std::shared_ptr<CameraDevice>& device, bool) override {
        note([&] { added.push_back(device); });
    }
    void deviceBrowserDidRemove(const std::shared_ptr<CameraDevice>& device, bool) override {
        note([&] { removed.push_back(device); });
    }
    void deviceDidOpenSession(const std::shared_ptr<CameraDevice>&, const std::optional<CameraError>& error) override {
        // Keeps only whether an error came, so a successful open adds false.
        note([&] { openErrors.push_back(error.has_value()); });
    }
    void deviceDidBecomeReady(const std::shared_ptr<CameraDevice>&) override {
        note([&] { ++ready; });
    }
    void deviceDidCloseSession(const std::shared_ptr<CameraDevice>&, const std::optional<CameraError>&) override {
        note([&] { ++closed; });
    }
    void cameraDidReceivePTPEvent(const std::shared_ptr<CameraDevice>&,
                                  const std::vector<std::uint8_t>& event) override {
        note([&] { events.push_back(event); });
    }
    void deviceDidRemove(const std::shared_ptr<CameraDevice>&) override {
        note([&] { ++deviceRemoved; });
    }

    // Waits until the predicate holds (read under the lock).
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
        // The condition runs with the mutex held, so it may read the fields but must not lock
        // again. The result is the condition's last value: false means the limit passed without
        // it.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, condition);
    }

    // Public because tests lock it themselves when they read the fields outside waitUntil, as the
    // callbacks may still be adding to them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<CameraDevice>> added;
    std::vector<std::shared_ptr<CameraDevice>> removed;
    std::vector<bool> openErrors;
    int ready = 0;
    int closed = 0;
    int deviceRemoved = 0;
    std::vector<std::vector<std::uint8_t>> events;

private:
    void note(const std::function<void()>& change) {
        // The change and the notification happen under one lock, so a waiter cannot check its
        // condition between them and miss the wake-up.
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

// What one completed command handed back. A command cut off by a lost connection has no response
// and no data, but an error.
struct Answer {
    std::optional<PTPOperationResponse> response;
    PTPReceiveDataPtr data;
    std::optional<CameraError> error;
};

// Sends a command and waits for its completion.
class Exchange {
public:
    explicit Exchange(PTPClient& client) : client_(client) {}

    void send(PTPCommandPtr command) {
        // The callback keeps a bare pointer to this object, so the test must wait for every
        // command it sent before the Exchange goes out of scope.
        client_.sendPTPRequest(std::move(command), [this](const auto& response, const auto& data, const auto& error) {
            // Notified under the lock: the test may drop this object as soon
            // as it sees the answer.
            std::lock_guard lock(mutex_);
            answers_.push_back({response, data, error});
            changed_.notify_all();
        });
    }
    // The count covers all answers since this object was made, not since the last wait: after
    // wait(1), three more commands need wait(4). After ten seconds it returns what there is, so
    // callers assert the size before indexing.
    std::vector<Answer> wait(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return answers_.size() >= count; });
        return answers_;
    }

private:
    PTPClient& client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
};

class PtpIpCameraSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory =
            std::filesystem::temp_directory_path() / ("lumeport-sim-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        // The browser goes first, while the simulator still runs; sim is destroyed only with the
        // fixture, after this.
        browser.reset();
        std::filesystem::remove_all(directory);
    }

    void startSim(const std::string& script, std::vector<std::string> extra = {}) {
        std::ofstream(directory / "script.json") << script;
        std::vector<std::string> arguments = {"--model",  "Y 8",
                                              "--script", (directory / "script.json").string(),
                                              "--log",    (directory / "log.jsonl").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto started = CameraSimProcess::start(LUMEPORT_CAMERA_SIM_PATH, arguments);
        ASSERT_TRUE(started.has_value());
        // The process is moved into the fixture so that it outlives this function and runs until
        // the end of the test.
        sim.emplace(std::move(*started));
        PtpIpDeviceBrowser::Options options;
        // Short enough that finding the camera again, or giving up on a transaction, fits well
        // within the ten seconds the waits allow.
        options.reconnectInterval = 200ms;
        options.transactionTimeout = 3s;
        browser =
            std::make_shared<PtpIpDeviceBrowser>(std::vector{*PtpIpEndpoint::parse(sim->endpoint())}, queue, options);
        // Set before start, so the first camera found is not missed.
        browser->setDelegate(recorder);
        browser->start();
    }

    std::shared_ptr<CameraDevice> openFirstCamera() {
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(recorder->waitUntil([&] { return !recorder->added.empty(); }));
        std::shared_ptr<CameraDevice> camera;
        {
            // The lock is held only for the copy. The session request below leads to callbacks
            // that take the same mutex.
            std::lock_guard lock(recorder->mutex);
            camera = recorder->added.back();
        }
        camera->setDelegate(recorder);
        camera->requestOpenSession();
        // The counter is never reset, so this wait means something only for the first session of a
        // test.
        EXPECT_TRUE(recorder->waitUntil([&] { return recorder->ready > 0; }));
        return camera;
    }

    // Reads the simulator's log afresh on each call, one string per line; each operation it
    // received has one line. A missing file gives an empty list.
    std::vector<std::string> logLines() {
        std::ifstream file(directory / "log.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    std::filesystem::path directory;
    std::shared_ptr<DispatchQueue> queue = SerialQueue::create("camera");
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::optional<CameraSimProcess> sim;
    std::shared_ptr<PtpIpDeviceBrowser> browser;
};

// Takes one session from opening to loss and rediscovery. The later checks rest on the number of
// operations sent: one more command before the sixth would move the disconnect and every index
// after it.
TEST_F(PtpIpCameraSimTest, SessionCommandsEventsAndReconnection) {
    // OpenSession, GetDeviceInfo, SetDevicePropValue and two status reads
    // are answered; the simulator drops the connection on the next request.
    startSim(R"({"disconnect": [{"after_operations": 5}]})");
    auto camera = openFirstCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->name(), "Y 8");
    EXPECT_EQ(recorder->openErrors, std::vector<bool>{false});

    PTPClient client(camera);
    Exchange exchange(client);
    exchange.send(std::make_shared<GetDeviceInfo>());
    auto answers = exchange.wait(1);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].response.has_value());
    EXPECT_EQ(answers[0].response->ptpResponseCode(), PTPResponseCode::PTPResponseCodeOK);
    auto info = receiveDataAs<DeviceInfo>(answers[0].data);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->model(), "Y 8");
    EXPECT_TRUE(info->isCorvaneCamera());

    // A data-out command, then two data-in commands sent without waiting.
    exchange.send(std::make_shared<SetLiveImageSizeXGA>());
    exchange.send(std::make_shared<CheckRemoteLiveViewStatus>());
    exchange.send(std::make_shared<CheckLiveViewProhibitionCondition>());
    // Four with the GetDeviceInfo before: index 1 is the size command, 2 and 3 are the two status
    // reads, in the order sent.
    answers = exchange.wait(4);
    ASSERT_EQ(answers.size(), 4u);
    for (const Answer& answer : answers) {
        ASSERT_TRUE(answer.response.has_value());
        EXPECT_EQ(answer.response->ptpResponseCode(), PTPResponseCode::PTPResponseCodeOK);
    }
    auto status = receiveDataAs<RemoteLiveViewStatus>(answers[2].data);
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isRemoteLiveViewON());
    EXPECT_NE(receiveDataAs<LiveViewProhibitionCondition>(answers[3].data), nullptr);

    // The property change comes back as an event in the USB layout.
    ASSERT_TRUE(recorder->waitUntil([&] { return !recorder->events.empty(); }));
    {
        std::lock_guard lock(recorder->mutex);
        auto event = PTPEvent::fromData(recorder->events[0]);
        ASSERT_TRUE(event.has_value());
        // The event's parameter is the property that was set; the log line of the command is
        // checked for the same 0xD1AC at the end.
        EXPECT_EQ(event->eventCode, 0x4006);
        EXPECT_EQ(event->parameters, std::vector<std::uint32_t>{0xD1AC});
    }

    // The sixth request makes the simulator drop the connection: it ends
    // without response, the session is closed, the device removed, then
    // found again.
    exchange.send(std::make_shared<GetDeviceInfo>());
    answers = exchange.wait(5);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_FALSE(answers[4].response.has_value());
    EXPECT_EQ(answers[4].data, nullptr);
    EXPECT_TRUE(answers[4].error.has_value());
    // The removal is the last of the three reports. The counters below are read without another
    // wait, so the close and the device's own removal must have been noted before it.
    ASSERT_TRUE(recorder->waitUntil([&] { return !recorder->removed.empty(); }));
    {
        std::lock_guard lock(recorder->mutex);
        EXPECT_EQ(recorder->removed[0], camera);
        EXPECT_EQ(recorder->closed, 1);
        EXPECT_EQ(recorder->deviceRemoved, 1);
    }
    ASSERT_TRUE(recorder->waitUntil([&] { return recorder->added.size() == 2; }));
    {
        std::lock_guard lock(recorder->mutex);
        // A new object for the same camera: the old one stays dead, while name and location id are
        // equal, so a caller can recognise the camera by them.
        EXPECT_NE(recorder->added[1], camera);
        EXPECT_EQ(recorder->added[1]->name(), "Y 8");
        EXPECT_EQ(recorder->added[1]->usbLocationID(), camera->usbLocationID());
    }

    // A command to the removed camera completes at once without response.
    exchange.send(std::make_shared<GetDeviceInfo>());
    answers = exchange.wait(6);
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_FALSE(answers[5].response.has_value());
    EXPECT_TRUE(answers[5].error.has_value());

    auto lines = logLines();
    // OpenSession, GetDeviceInfo, the size command, two reads and the request that was dropped.
    // The seventh command, sent to the removed camera, is not there, so it never reached the
    // simulator.
    ASSERT_EQ(lines.size(), 6u);
    // The dropped request was received and logged, but with no answer.
    EXPECT_NE(lines[5].find("\"response\":null"), std::string::npos);
    EXPECT_NE(lines[0].find("\"name\":\"OpenSession\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"code\":\"0x1016\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"data_out\":\"03\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"parameters\":[\"0xD1AC\"]"), std::string::npos);
}

TEST_F(PtpIpCameraSimTest, LiveViewFramesFollowTheImageSizeAndEnd) {
    // The script shapes two answers: the first DeviceReady gets 0x2019 and the next one succeeds,
    // and live view ends by itself after two frames.
    startSim(R"({"drop_live_view_after_frames": 2,
                 "responses": [{"operation": "0x90C8", "code": "0x2019", "times": 1}]})");
    auto camera = openFirstCamera();
    ASSERT_NE(camera, nullptr);
    PTPClient client(camera);
    Exchange exchange(client);
    exchange.send(std::make_shared<GetLiveViewImageEx>());
    exchange.send(std::make_shared<SetLiveImageSizeXGA>());
    exchange.send(std::make_shared<StartLiveView>());
    exchange.send(std::make_shared<DeviceReady>());
    exchange.send(std::make_shared<DeviceReady>());
    exchange.send(std::make_shared<GetLiveViewImageEx>());
    exchange.send(std::make_shared<GetLiveViewImage>());
    exchange.send(std::make_shared<GetLiveViewImageEx>());
    // All eight are sent without waiting, so this also shows that they are answered in the order
    // sent.
    auto answers = exchange.wait(8);
    ASSERT_EQ(answers.size(), 8u);
    std::vector<std::uint16_t> codes;
    // Zero stands for a missing response, so a lost answer shows up as a difference in the list
    // and does not stop the test on an empty optional.
    for (const Answer& answer : answers) codes.push_back(answer.response ? answer.response->responseCode : 0);
    // In order: an image before live view starts is refused with 0xA00B, size and start succeed,
    // DeviceReady is busy once and then ready, two frames arrive, and the third request is refused
    // as the first was.
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{0xA00B, 0x2001, 0x2001, 0x2019, 0x2001, 0x2001, 0x2001, 0xA00B}));

    // The two frames come from different commands and decode through different types, yet must
    // give the same picture.
    for (std::size_t index : {5u, 6u}) {
        SCOPED_TRACE(index);
        auto image = index == 5 ? receiveDataAs<LiveViewImageEx>(answers[index].data)->image()
                                : receiveDataAs<LiveViewImage>(answers[index].data)->image();
        ASSERT_NE(image, nullptr);
        // 1024 by 768 follows from the size command sent before live view was started.
        EXPECT_EQ(image->width(), 1024);
        EXPECT_EQ(image->height(), 768);
        // The red block in the top-left corner, the white one bottom-right.
        const std::uint32_t red = image->pixel(40, 40);
        // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: full red,
        // 0xFF0000, gives 255 here and 0 for green. The bounds leave room for values that are not
        // exact after decoding.
        EXPECT_GT((red >> 16) & 0xFF, 230u);
        EXPECT_LT((red >> 8) & 0xFF, 30u);
        const std::uint32_t white = image->pixel(1000, 740);
        EXPECT_GT(white & 0xFF, 230u);
    }
}

TEST_F(PtpIpCameraSimTest, EndpointsChangeWhileBrowsingAndARemovedCameraHasItsSessionClosed) {
    // Started by hand and not with startSim, because the browser has to begin with an empty list
    // and with its observer in place.
    auto started = CameraSimProcess::start(LUMEPORT_CAMERA_SIM_PATH,
                                           {"--model", "Y 8", "--log", (directory / "log.jsonl").string()});
    ASSERT_TRUE(started.has_value());
    sim.emplace(std::move(*started));
    PtpIpDeviceBrowser::Options options;
    options.reconnectInterval = 200ms;
    options.transactionTimeout = 3s;
    browser = std::make_shared<PtpIpDeviceBrowser>(std::vector<PtpIpEndpoint>{}, queue, options);
    browser->setDelegate(recorder);
    std::mutex statesMutex;
    std::condition_variable statesChanged;
    std::vector<PtpIpEndpointState> states;
    browser->setStateObserver([&](const std::vector<PtpIpEndpointState>& now) {
        // Each report is taken as the whole list and replaces the one before it. These states have
        // a mutex of their own, apart from the recorder's.
        std::lock_guard lock(statesMutex);
        states = now;
        statesChanged.notify_all();
    });
    const auto waitForStates = [&](const std::function<bool()>& condition) {
        std::unique_lock lock(statesMutex);
        return statesChanged.wait_for(lock, 10s, condition);
    };
    browser->start();

    // Nothing listens on port 1 of loopback: the host turns it down. The
    // same address twice counts once.
    const PtpIpEndpoint camera = *PtpIpEndpoint::parse(sim->endpoint());
    const PtpIpEndpoint closedPort = *PtpIpEndpoint::parse("ptpip://127.0.0.1:1");
    browser->setEndpoints({closedPort, camera, closedPort});
    // Three endpoints were given and two states are expected, in order of first appearance: the
    // closed port at 0, the camera at 1. The camera is connected and its name known before any
    // session is asked for.
    ASSERT_TRUE(waitForStates([&] {
        return states.size() == 2 && states[0].reach == PtpIpEndpointState::Reach::refused &&
               states[1].reach == PtpIpEndpointState::Reach::connected && states[1].cameraName == "Y 8";
    })) << "states: "
        << states.size();
    auto device = openFirstCamera();
    ASSERT_NE(device, nullptr);
    // Only an open session marks the endpoint as in use; being connected was already true above.
    EXPECT_TRUE(waitForStates([&] { return states.size() == 2 && states[1].inUse; })) << "the session is open";

    // Taken off the list while its session is open: CloseSession goes to
    // the camera and the session is reported closed before the removal.
    browser->setEndpoints({closedPort});
    ASSERT_TRUE(recorder->waitUntil([&] { return !recorder->removed.empty(); }));
    {
        std::lock_guard lock(recorder->mutex);
        EXPECT_EQ(recorder->removed[0], device);
        EXPECT_EQ(recorder->closed, 1);
        EXPECT_EQ(recorder->deviceRemoved, 1);
    }
    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    // CloseSession is the last thing the camera saw, and it answered with success before the
    // removal was reported.
    EXPECT_NE(lines.back().find("\"name\":\"CloseSession\""), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("\"response\":\"0x2001\""), std::string::npos) << lines.back();
    {
        std::lock_guard lock(statesMutex);
        // Checked without another wait, so the shortened list must have been reported by the time
        // the removal was.
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].endpoint.text(), closedPort.text());
    }

    // Put back, it is found again.
    browser->setEndpoints({camera});
    // The recorder counts since the start of the test, so two means one more find after the
    // removal.
    EXPECT_TRUE(recorder->waitUntil([&] { return recorder->added.size() == 2; }));
}

TEST_F(PtpIpCameraSimTest, AnUnreachableEndpointReportsNothingAndStopsCleanly) {
    PtpIpDeviceBrowser::Options options;
    options.reconnectInterval = 50ms;
    options.connectTimeout = 200ms;
    // Port 1 on loopback: nothing listens there.
    auto lonely =
        std::make_shared<PtpIpDeviceBrowser>(std::vector{*PtpIpEndpoint::parse("ptpip://127.0.0.1:1")}, queue, options);
    lonely->setDelegate(recorder);
    lonely->start();
    // A refused connection fails at once, so 300 ms leaves time for several attempts 50 ms apart,
    // and stop then comes in the middle of retrying.
    std::this_thread::sleep_for(300ms);
    lonely->stop();
    // The lock is needed even after stop, since the list is shared with the callback thread.
    std::lock_guard lock(recorder->mutex);
    EXPECT_TRUE(recorder->added.empty());
}

} // namespace
} // namespace lumeport
