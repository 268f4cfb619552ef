/*
 * Drives a PTPDeviceController through a camera's whole life with fakes in place of the platform:
 * a browser that lists cameras, a camera that records what is sent, and a queue set by the
 * fixture. A test moves the session on by calling the camera's report methods, and answers the
 * oldest open request with answerNext(). Progress is read from the name of the live view state and
 * from the number of commands in camera->sent. The order is session opened, session ready,
 * DeviceInfo asked for, DeviceInfo answered; only an accepted answer replaces the not-connected
 * strategy.
 */
#include "controller/ptp_device_controller.h"

#include "camera/camera_not_connected_strategy.h"
#include "common/dispatch_queue.h"
#include "common/manual_queue.h"
#include "display/display_pixel_buffer_list.h"
#include "ptp/ptp_commands.h"
#include "support/device_info_fixture.h"
#include "support/fake_camera_device.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumeport {
namespace {

using testing_support::deviceInfoBytes;
using testing_support::responseContainer;

constexpr std::uint16_t kOK = 0x2001;
constexpr std::uint16_t kGeneralError = 0x2002;

// Reads the 16-bit code that follows the 4-byte length and the 2-byte type of a PTP container, low
// byte first: 0x01 and 0x10 give 0x1001. at() throws if the container is shorter than 8 bytes.
std::uint16_t operationCode(const std::vector<std::uint8_t>& container) {
    return static_cast<std::uint16_t>(container.at(6) | (container.at(7) << 8));
}

class PTPDeviceControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dispatch queue is set for the whole process, so it is in place before the manager
        // and controller are made, and TearDown() takes it out again so the next test doesn't
        // inherit it.
        setSerialDispatchQueue(queue);
        manager = PTPCameraConnectionManager::create({browser}, applications);
        controller = PTPDeviceController::create(manager);
    }
    void TearDown() override { setSerialDispatchQueue(nullptr); }

    // Attaches a camera and takes its session to ready, as the platform would.
    std::shared_ptr<FakeCameraDevice> attachReadyCamera(const std::string& name = "Y 8") {
        // The camera must be in the browser before execute(), which finds it there and asks for a
        // session. On return one command is waiting in camera->sent, the DeviceInfo request, so a
        // test's first answerNext() answers that one.
        auto camera = FakeCameraDevice::make(name, "S1", 1);
        browser->add(camera);
        controller->execute(); // no session yet: asks for one
        EXPECT_EQ(camera->openRequests, 1);
        camera->reportOpened();
        camera->reportReady();
        return camera;
    }

    std::string stateName() const { return std::string(controller->cameraContext()->liveViewState()->stateName()); }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeDeviceBrowser> browser = std::make_shared<FakeDeviceBrowser>();
    std::shared_ptr<FakeRunningApplications> applications = std::make_shared<FakeRunningApplications>();
    std::shared_ptr<PTPCameraConnectionManager> manager;
    std::shared_ptr<PTPDeviceController> controller;
};

TEST_F(PTPDeviceControllerTest, WithoutCameraShowsTheNotConnectedScreenAndOnlyAsksForASession) {
    EXPECT_FALSE(controller->hasConnected());
    EXPECT_EQ(stateName(), "CameraNotConnectedState");
    const auto frame = controller->pixelBuffer();
    ASSERT_TRUE(frame);
    // The reference screen comes from a separate strategy object, so the pictures are compared
    // byte by byte and not by pointer.
    const auto defaultScreen = CameraNotConnectedStrategy().pixelBuffer();
    EXPECT_EQ(frame->width(), 1024u);
    EXPECT_EQ(frame->height(), 768u);
    EXPECT_TRUE(std::ranges::equal(frame->bytes(), defaultScreen->bytes())) << "the default screen";
    controller->execute();
    controller->execute();
    EXPECT_FALSE(controller->hasConnected());
    EXPECT_EQ(controller->ptpClient(), nullptr);
}

TEST_F(PTPDeviceControllerTest, ReadySessionAsksForDeviceInfoAndSetsUpTheModelStrategy) {
    auto camera = attachReadyCamera();
    EXPECT_TRUE(controller->hasConnected());
    ASSERT_EQ(camera->sent.size(), 1u);
    EXPECT_EQ(operationCode(camera->sent[0].command), 0x1001) << "GetDeviceInfo comes first";
    EXPECT_FALSE(camera->sent[0].outData.has_value());
    EXPECT_EQ(stateName(), "CameraNotConnectedState") << "identifying keeps the old strategy";

    // Maker and model in the dataset choose the strategy. Until this answer the controller has a
    // client but still shows the not-connected state.
    camera->answerNext(deviceInfoBytes("Corvane Corporation", "Y 8"), responseContainer(kOK));
    EXPECT_EQ(stateName(), "YMount1stGenSetupState");
    EXPECT_GE(camera->sent.size(), 2u) << "setup() sent the strategy's first command";
}

struct RejectedAnswer {
    const char* label;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> response;
};

TEST_F(PTPDeviceControllerTest, ACameraHeldByAnotherProcessShowsTheOtherApplicationScreenUntilItIsFree) {
    const auto otherApps = DisplayPixelBufferList(kDisplaySize).otherAppsRunningPixelBuffer();
    const auto defaultScreen = CameraNotConnectedStrategy().pixelBuffer();
    auto camera = FakeCameraDevice::make("Y 8", "S1", 1);
    browser->add(camera);
    // With no delay the second execute() below may ask again at once, without real time passing.
    manager->setSessionRetryDelay([](int) { return std::chrono::milliseconds(0); }); // the retry is driven here
    controller->execute();
    camera->reportOpened(CameraError{"interface claimed by another process", true});
    EXPECT_TRUE(std::ranges::equal(controller->pixelBuffer()->bytes(), otherApps->bytes()));
    EXPECT_EQ(controller->cameraContext()->shownPicture().screen, StatusScreen::OtherAppsRunning);

    // The failed open left no session, so execute() takes the same path as the first time and the
    // count of open requests goes from 1 to 2.
    controller->execute(); // asks again; the holder has let go
    EXPECT_EQ(camera->openRequests, 2);
    camera->reportOpened();
    camera->reportReady();
    // The screen is back to the default as soon as the session is ready, although DeviceInfo has
    // not been answered yet.
    EXPECT_TRUE(std::ranges::equal(controller->pixelBuffer()->bytes(), defaultScreen->bytes()));
    EXPECT_EQ(controller->cameraContext()->shownPicture().screen, StatusScreen::Default);
}

TEST_F(PTPDeviceControllerTest, RejectedDeviceInfoLeavesTheNotConnectedStrategy) {
    // Each case spoils one part of an answer that would otherwise be accepted. The first two carry
    // a good dataset, so the response alone must cause the refusal; the last has a good response
    // and differs only in the maker.
    const std::vector<RejectedAnswer> cases = {
        {"no response", deviceInfoBytes("Corvane Corporation", "Y 8"), {}},
        {"error code", deviceInfoBytes("Corvane Corporation", "Y 8"), responseContainer(kGeneralError)},
        {"no dataset", {}, responseContainer(kOK)},
        {"other maker", deviceInfoBytes("Other Optics", "Y 8"), responseContainer(kOK)},
    };
    for (const auto& answer : cases) {
        SCOPED_TRACE(answer.label);
        auto camera = FakeCameraDevice::make("Y 8", "S1", 1);
        // Connects directly, without browser or manager, and with a new camera each round, so that
        // sent starts empty and holds just the DeviceInfo request.
        controller->connect(camera);
        ASSERT_EQ(camera->sent.size(), 1u);
        camera->answerNext(answer.data, answer.response);
        EXPECT_EQ(stateName(), "CameraNotConnectedState");
        EXPECT_EQ(camera->sent.size(), 1u) << "nothing retried";
        EXPECT_NE(controller->ptpClient(), nullptr) << "the client stays";
    }
}

TEST_F(PTPDeviceControllerTest, OtherMakerKeepsTheSessionButNeverStreams) {
    auto camera = attachReadyCamera();
    camera->answerNext(deviceInfoBytes("Other Optics", "Y 8"), responseContainer(kOK));
    EXPECT_TRUE(controller->hasConnected());
    // An execute() with the session up must add no command: the DeviceInfo request stays the only
    // one, while hasConnected() remains true.
    controller->execute();
    EXPECT_EQ(camera->sent.size(), 1u) << "the not-connected strategy sends nothing";
}

TEST_F(PTPDeviceControllerTest, UnknownModelStillGetsAStrategy) {
    auto camera = attachReadyCamera("U999");
    // The maker is accepted but the model has no entry of its own; a strategy is still chosen, and
    // it sends a first command after DeviceInfo, which makes at least two.
    camera->answerNext(deviceInfoBytes("Corvane Corporation", "U999"), responseContainer(kOK));
    EXPECT_NE(stateName(), "CameraNotConnectedState");
    EXPECT_GE(camera->sent.size(), 2u);
}

TEST_F(PTPDeviceControllerTest, RequestsAfterDisconnectGoNowhere) {
    auto camera = attachReadyCamera();
    camera->answerNext(deviceInfoBytes("Corvane Corporation", "Y 8"), responseContainer(kOK));
    controller->disconnect();
    EXPECT_EQ(stateName(), "CameraNotConnectedState");
    EXPECT_EQ(controller->ptpClient(), nullptr);

    // The strategy's own commands are already in sent, so the count is compared with its value
    // after the disconnect and not with a fixed number.
    const auto sentBefore = camera->sent.size();
    bool called = false;
    // Without a client the request is dropped and its callback is never run, so a caller can't
    // rely on an answer to release what it waits for.
    controller->ptpRequest(std::make_shared<GetDeviceInfo>(), [&](auto, auto, auto) { called = true; });
    EXPECT_EQ(camera->sent.size(), sentBefore);
    EXPECT_FALSE(called);
}

TEST_F(PTPDeviceControllerTest, RequestPassesTheClientsAnswerThrough) {
    auto camera = FakeCameraDevice::make("Y 8", "S1", 1);
    controller->connect(camera);
    // Uses up the request that connect() sent, so that the next answer belongs to the request made
    // below.
    camera->answerNext({}, {}); // DeviceInfo unanswered
    std::optional<PTPOperationResponse> got;
    PTPReceiveDataPtr data;
    std::optional<CameraError> error;
    controller->ptpRequest(std::make_shared<GetDeviceInfo>(), [&](auto response, auto parsed, auto failure) {
        got = response;
        data = parsed;
        error = failure;
    });
    ASSERT_EQ(camera->sent.size(), 2u);
    // An OK response, parsed data and an error arrive together, and the callback must get all
    // three: the error doesn't suppress the data. The 7 is a transaction number that must come
    // through unchanged.
    camera->answerNext(deviceInfoBytes("Corvane Corporation", "U8"), responseContainer(kOK, 7),
                       CameraError{"platform note"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->responseCode, kOK);
    EXPECT_EQ(got->transactionID, 7u);
    EXPECT_NE(data, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "platform note");
}

TEST_F(PTPDeviceControllerTest, SecondConnectReplacesTheClientAndItsAnswerSetsUpAFreshStrategy) {
    auto first = FakeCameraDevice::make("U8", "S1", 1);
    auto second = FakeCameraDevice::make("Y 8", "S2", 2);
    controller->connect(first);
    // The first camera's DeviceInfo is still unanswered here; connecting again doesn't wait for
    // it.
    controller->connect(second);
    EXPECT_EQ(controller->ptpClient()->camera(), second);
    second->answerNext(deviceInfoBytes("Corvane Corporation", "Y 8"), responseContainer(kOK));
    EXPECT_EQ(stateName(), "YMount1stGenSetupState");
    // Connecting the third camera leaves this strategy in place. Its DeviceInfo answer then brings
    // a different object, even though the model is the same, so no state carries over between
    // cameras.
    const auto strategy = controller->cameraContext();
    auto third = FakeCameraDevice::make("Y 8", "S3", 3);
    controller->connect(third);
    EXPECT_EQ(stateName(), "YMount1stGenSetupState");
    third->answerNext(deviceInfoBytes("Corvane Corporation", "Y 8"), responseContainer(kOK));
    EXPECT_NE(controller->cameraContext(), strategy) << "a fresh strategy";
}

TEST_F(PTPDeviceControllerTest, SuspendOutsideLiveViewClosesTheSessionAtOnce) {
    auto camera = attachReadyCamera();
    // The close is only requested here; the controller counts as disconnected once the camera
    // reports it closed.
    controller->streamSuspend();
    EXPECT_EQ(camera->closeRequests, 1);
    camera->reportClosed();
    EXPECT_FALSE(controller->hasConnected());

    controller->disconnect();
    controller->streamSuspend();
    EXPECT_EQ(camera->closeRequests, 1) << "already closed: nothing more to ask";
}

TEST_F(PTPDeviceControllerTest, EventsReachTheCurrentStrategyAndResumeOpensASession) {
    auto camera = FakeCameraDevice::make("Y 8", "S1", 1);
    browser->add(camera);
    // Resuming asks for the session by itself, with no execute() before it.
    controller->streamResume();
    EXPECT_EQ(camera->openRequests, 1);
    camera->reportOpened();
    camera->reportReady();
    // DeviceInfo is still unanswered, so the event meets the not-connected strategy.
    camera->reportEvent({16, 0, 0, 0, 4, 0, 0x02, 0x40, 0, 0, 0, 0, 1, 0, 0, 0});
    SUCCEED() << "an event on the not-connected strategy is ignored without harm";
}

TEST_F(PTPDeviceControllerTest, NothingKeepsTheControllerAlive) {
    // The fixture holds the strong reference. If the manager, the camera or the pending request
    // held another, the weak pointer would not expire on reset(), and the late answer below would
    // reach a controller that should be gone.
    std::weak_ptr<PTPDeviceController> weak = controller;
    auto camera = attachReadyCamera();
    controller.reset();
    EXPECT_TRUE(weak.expired());
    camera->answerNext(deviceInfoBytes("Corvane Corporation", "Y 8"), responseContainer(kOK));
    SUCCEED() << "a late answer after the controller went does nothing";
}

} // namespace
} // namespace lumeport
