/*
 * Drives a PTPCameraConnectionManager against a fake browser, a fake list of running applications
 * and fake cameras, and checks what it does with sessions. A test adds a camera to the browser,
 * calls openSessionIfNeeded as a periodic tick would, and then plays the camera's side itself with
 * reportOpened, reportReady, reportClosed or reportEvent. The fakes count the requests they
 * receive, so a test can stop between a request and its answer and look at the state there. What
 * the manager passes on ends up in the RecordingDelegate.
 */
#include "ptp/ptp_camera_connection_manager.h"
#include "common/log.h"
#include "support/fake_camera_device.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumeport {
namespace {

// Stores what the manager reports so that a test can check both the number of calls and their
// order. A disconnect carries no argument, so a counter is enough for it.
class RecordingDelegate final : public PTPCameraConnectionManagerDelegate {
public:
    void connect(const std::shared_ptr<CameraDevice>& camera) override { connected.push_back(camera); }
    void disconnect() override { ++disconnects; }
    void didReceivePTPEvent(const PTPEvent& event) override { events.push_back(event); }

    std::vector<std::shared_ptr<CameraDevice>> connected;
    int disconnects = 0;
    std::vector<PTPEvent> events;
};

// The member initialisers below run before SetUp, so the browser, the applications and the
// delegate exist by the time the manager is created from them. GoogleTest builds a new fixture for
// each test, which is why the counters can be compared with absolute values.
class PTPCameraConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = PTPCameraConnectionManager::create({browser}, applications);
        manager->setDelegate(delegate);
    }

    // Reduces the list to its states, in list order, so that an expected vector reads by position:
    // the first element belongs to the camera that gets the session.
    std::vector<SessionState> states() const
    {
        std::vector<SessionState> list;
        for (const auto& entry : manager->connectedCameras())
            list.push_back(entry.second);
        return list;
    }

    // Adds a camera and takes it through a successful session opening.
    std::shared_ptr<FakeCameraDevice> addEstablished(const std::string& name, std::uint32_t location)
    {
        // The location goes into the serial number too, so cameras made for different locations
        // differ in both.
        auto camera = FakeCameraDevice::make(name, "S" + std::to_string(location), location);
        browser->add(camera);
        // Only the first listed camera is opened, so this helper needs a list that is empty when
        // it is called.
        manager->openSessionIfNeeded();
        // The answer to the opening and the ready notice are two separate callbacks. The tests
        // expect a connection after both have come, in this order.
        camera->reportOpened();
        camera->reportReady();
        return camera;
    }

    std::shared_ptr<FakeDeviceBrowser> browser = std::make_shared<FakeDeviceBrowser>();
    std::shared_ptr<FakeRunningApplications> applications = std::make_shared<FakeRunningApplications>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<PTPCameraConnectionManager> manager;
};

// A device has to pass two checks, the PTP capability and the name. Letter case counts in the
// name: "Y 8" is listed and "y 8" is not, "CORVANE X100" is listed and "Corvane X" is not.
TEST_F(PTPCameraConnectionManagerTest, AdmitsPTPCamerasWhoseNameLooksLikeTheMakers)
{
    struct Case {
        // Empty when the device reports no name at all; such a device is refused even if it
        // accepts PTP commands.
        std::optional<std::string> name;
        std::uint32_t capabilities;
        bool listed;
    };
    const std::uint32_t ptp = CameraCapability::CanAcceptPTPCommands;
    const Case cases[] = {
        {"Y 8", ptp, true},          {"U940", ptp, true},         {"CORVANE X100", ptp, true},
        {"Y 8", 0, false},           {std::nullopt, ptp, false},  {"y 8", ptp, false},
        {"Corvane X", ptp, false},   {"Webcam", ptp, false},      {"", ptp, false},
    };
    // Each row gets its own location. With a shared one, later rows would be ignored as duplicates
    // of an earlier camera, whatever their name.
    std::uint32_t location = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.value_or("(no name)"));
        auto camera = FakeCameraDevice::make(c.name, "", location++, c.capabilities);
        // Listed cameras stay in the manager from row to row, so each row checks the growth of the
        // list and not its length.
        const std::size_t before = manager->connectedCameras().size();
        browser->add(camera);
        EXPECT_EQ(manager->connectedCameras().size(), before + (c.listed ? 1 : 0));
    }
}

TEST_F(PTPCameraConnectionManagerTest, SecondDeviceOnTheSameLocationIsIgnored)
{
    // The serial numbers differ on purpose: the location alone decides that the second device is a
    // duplicate, and the one that came first stays.
    auto first = FakeCameraDevice::make("Y 8", "A", 0x14100000);
    auto again = FakeCameraDevice::make("Y 8", "B", 0x14100000);
    browser->add(first);
    browser->add(again);
    auto list = manager->connectedCameras();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, first);
}

TEST_F(PTPCameraConnectionManagerTest, OnlyTheFirstCameraGetsASessionUntilItIsRemoved)
{
    auto first = FakeCameraDevice::make("Y 8", "A", 1);
    auto second = FakeCameraDevice::make("U8", "B", 2);
    browser->add(first);
    browser->add(second);
    // Makes sure the second camera is listed, so that its missing open request below comes from
    // its position and not from having been refused.
    ASSERT_EQ(manager->connectedCameras()[1].first, second);

    manager->openSessionIfNeeded();
    // A repeated tick while the first opening is still unanswered must not send a second request.
    manager->openSessionIfNeeded();
    EXPECT_EQ(first->openRequests, 1);
    EXPECT_EQ(second->openRequests, 0);
    EXPECT_EQ(states(), (std::vector{SessionState::establishing, SessionState::closed}));
    EXPECT_FALSE(manager->hasConnected());

    first->reportOpened();
    first->reportReady();
    EXPECT_TRUE(manager->hasConnected());
    ASSERT_EQ(delegate->connected.size(), 1u);
    EXPECT_EQ(delegate->connected[0], first);

    // Removing the first camera moves the second to the front, and the next tick then opens it.
    // The removal also ends an established session, hence the one disconnect.
    browser->remove(first);
    EXPECT_EQ(delegate->disconnects, 1);
    EXPECT_FALSE(manager->hasConnected());
    manager->openSessionIfNeeded();
    EXPECT_EQ(second->openRequests, 1);
}

TEST_F(PTPCameraConnectionManagerTest, RemovalDisconnectsOnlyWhenTheSessionWasNotClosed)
{
    auto established = addEstablished("Y 8", 1);
    browser->remove(established);
    EXPECT_EQ(delegate->disconnects, 1);
    EXPECT_TRUE(manager->connectedCameras().empty());

    // This camera is never opened, so its state is closed when it goes. The counter therefore
    // stays at the 1 left by the first half of the test.
    auto idle = FakeCameraDevice::make("Y 8", "", 2);
    browser->add(idle);
    browser->remove(idle);
    EXPECT_EQ(delegate->disconnects, 1);
    EXPECT_TRUE(manager->connectedCameras().empty());
}

TEST_F(PTPCameraConnectionManagerTest, CloseIsRequestedWhenNotClosedAndTakesEffectOnTheReport)
{
    manager->closeSessionIfNeeded(); // empty list
    auto camera = FakeCameraDevice::make("Y 8", "", 1);
    browser->add(camera);
    manager->closeSessionIfNeeded();
    // The camera is listed but has no session yet, so there is nothing to close and no request
    // goes out.
    EXPECT_EQ(camera->closeRequests, 0);

    manager->openSessionIfNeeded();
    camera->reportOpened();
    camera->reportReady();
    manager->closeSessionIfNeeded();
    EXPECT_EQ(camera->closeRequests, 1);
    // The request alone changes nothing: the session counts as connected until the camera reports
    // that it has closed.
    EXPECT_TRUE(manager->hasConnected());

    camera->reportClosed();
    EXPECT_FALSE(manager->hasConnected());
    EXPECT_EQ(delegate->disconnects, 1);
    // A second close report still tells the delegate.
    camera->reportClosed();
    EXPECT_EQ(delegate->disconnects, 2);
}

TEST_F(PTPCameraConnectionManagerTest, OtherCameraApplicationsKeepTheSessionClosedWhileTheyRun)
{
    for (const char* name : {"Halcyra Studio", "Ferrowick Suite"}) {
        SCOPED_TRACE(name);
        applications->applications.clear();
        // An application without a name and one that differs only in letter case are there to be
        // passed over. Both stay in the list when the session opens further down, which shows that
        // neither blocks it.
        applications->addNamed(std::nullopt);
        applications->addNamed("halcyra studio");
        applications->addNamed(name);
        auto camera = FakeCameraDevice::make("Y 8", "", 1);
        browser->add(camera);

        manager->openSessionIfNeeded();
        EXPECT_EQ(camera->openRequests, 0);
        EXPECT_EQ(states(), std::vector{SessionState::closed});
        // The holder is known from the application list alone; no opening has been tried at this
        // point.
        EXPECT_TRUE(manager->cameraHeldBy().has_value());

        // Takes away the entry added last, which is the one that blocks.
        applications->applications.pop_back();
        manager->openSessionIfNeeded();
        EXPECT_EQ(camera->openRequests, 1);
        EXPECT_FALSE(manager->cameraHeldBy().has_value());
        // The next round uses location 1 again, so a camera left behind would make the new one a
        // duplicate.
        browser->remove(camera);
    }
}

TEST_F(PTPCameraConnectionManagerTest, UserIsToldOnceWhichProgramHoldsTheCameraAndWhenItHasEnded)
{
    // The program name is the prefix of the expected messages. They are expected on stderr
    // although the log is switched off, and the captured text has to match to the last character,
    // so other output would fail the test.
    Log::setProgramName("corvane-lumeport");
    Log::setEnabled(false);
    applications->applications.clear();
    applications->addNamed("Halcyra Studio");
    // The fake assigns the process id, so the test reads it back to build the expected text.
    const int holder = applications->applications.back().processIdentifier;
    auto camera = FakeCameraDevice::make("Y 8", "", 1);
    browser->add(camera);

    testing::internal::CaptureStderr();
    // Three ticks meet the same holder and must give one line in total.
    for (int tick = 0; tick < 3; ++tick)
        manager->openSessionIfNeeded();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane-lumeport: the camera is held by another program: Halcyra Studio (pid " + std::to_string(holder) +
                  "); live view starts once it ends\n");
    EXPECT_NE(manager->heldByAnotherProgram().find("Halcyra Studio"), std::string::npos);

    applications->applications.clear();
    testing::internal::CaptureStderr();
    manager->openSessionIfNeeded();
    // The first tick after the program has ended prints the message and starts the opening; the
    // second must not repeat it.
    manager->openSessionIfNeeded();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane-lumeport: the other camera program has ended: opening the camera\n");
    EXPECT_EQ(manager->heldByAnotherProgram(), "");
}

TEST_F(PTPCameraConnectionManagerTest, FailedOpeningIsRetriedAfterAWait)
{
    auto camera = FakeCameraDevice::make("Y 8", "", 1);
    browser->add(camera);
    manager->openSessionIfNeeded();
    // The second field of the error marks the camera as held by another process. It is what
    // isFirstCameraHeldByAnotherProcess reports below, until an opening succeeds.
    camera->reportOpened(CameraError{"interface busy", true});
    EXPECT_EQ(states(), std::vector{SessionState::closed});
    EXPECT_TRUE(delegate->connected.empty());
    EXPECT_TRUE(manager->isFirstCameraHeldByAnotherProcess());

    // The requests of the next ticks wait out the back-off.
    manager->openSessionIfNeeded();
    // The count is still 1 because this tick comes before the delay has passed. The check runs on
    // the real clock, so it expects to be reached within 250 ms of the failure.
    EXPECT_EQ(camera->openRequests, 1);
    // One failure gives a delay of 250 ms, so this sleeps for 270 ms; the extra 20 ms keep the
    // next tick clear of the boundary.
    std::this_thread::sleep_for(sessionRetryDelay(1) + std::chrono::milliseconds(20));
    manager->openSessionIfNeeded();
    EXPECT_EQ(camera->openRequests, 2);
    camera->reportOpened();
    camera->reportReady();
    EXPECT_TRUE(manager->hasConnected());
    EXPECT_FALSE(manager->isFirstCameraHeldByAnotherProcess());
}

// The delay stays at 250 ms up to the fourth failure and doubles from the fifth on: 500, 1000,
// then 4000 ms at the eighth. The ninth would give 8000 and is held at 5000. The row with 100
// failures would need 96 doublings, far beyond a 64-bit count, so the limit has to hold without
// computing them.
TEST(SessionRetryDelayTest, AFewTriesASecondThenSlowerUpToFiveSeconds)
{
    using std::chrono::milliseconds;
    const std::pair<int, milliseconds> cases[] = {{1, milliseconds(250)},  {4, milliseconds(250)},
                                                  {5, milliseconds(500)},  {6, milliseconds(1000)},
                                                  {8, milliseconds(4000)}, {9, milliseconds(5000)},
                                                  {100, milliseconds(5000)}};
    for (const auto& [failures, delay] : cases)
        EXPECT_EQ(sessionRetryDelay(failures), delay) << failures << " failures";
}

// Who holds the camera, after each way an opening can end.
TEST_F(PTPCameraConnectionManagerTest, ANameForWhoHoldsTheCameraOnlyWhileAnotherProcessDoes)
{
    // Each retry is driven here; none waits.
    manager->setSessionRetryDelay([](int) { return std::chrono::milliseconds(0); });
    EXPECT_FALSE(manager->cameraHeldBy().has_value()) << "no camera";
    auto camera = FakeCameraDevice::make("Y 8", "", 1);
    browser->add(camera);
    EXPECT_FALSE(manager->cameraHeldBy().has_value()) << "not tried yet";

    manager->openSessionIfNeeded();
    camera->reportOpened(CameraError{"claimed by pid 4242", true});
    // The name is a general one: the pid in the error text is not carried over into it.
    EXPECT_EQ(manager->cameraHeldBy(), "another process");
    EXPECT_TRUE(manager->isFirstCameraHeldByAnotherProcess());
    manager->openSessionIfNeeded();
    EXPECT_EQ(manager->cameraHeldBy(), "another process") << "kept while the next opening is out";
    // This error leaves the flag at its default, so the earlier "another process" must be dropped
    // and not kept from the previous failure.
    camera->reportOpened(CameraError{"no answer"});
    EXPECT_FALSE(manager->cameraHeldBy().has_value()) << "another kind of failure";

    manager->openSessionIfNeeded();
    // Sets the holder once more, so that the following success has something to clear.
    camera->reportOpened(CameraError{"claimed", true});
    manager->openSessionIfNeeded();
    camera->reportOpened();
    camera->reportReady();
    EXPECT_FALSE(manager->cameraHeldBy().has_value()) << "the session is up";

    // Brings the camera back to the closed state, from which the next tick can open it and let it
    // fail as held. Only then does the removal have a holder to forget.
    camera->reportClosed();
    manager->openSessionIfNeeded();
    camera->reportOpened(CameraError{"claimed", true});
    browser->remove(camera);
    EXPECT_FALSE(manager->cameraHeldBy().has_value()) << "the camera is gone";
}

TEST_F(PTPCameraConnectionManagerTest, CallbacksForAnotherThanTheFirstCameraAreIgnored)
{
    auto first = FakeCameraDevice::make("Y 8", "", 1);
    auto second = FakeCameraDevice::make("U8", "", 2);
    browser->add(first);
    browser->add(second);
    manager->openSessionIfNeeded();
    // Connected by hand so that the reports of the second camera do reach the manager, although it
    // was never asked to open that camera.
    second->setDelegate(manager);
    second->reportReady();
    second->reportClosed();
    second->reportOpened(CameraError{"x"});
    // Ready, closed and failed reports from the second camera leave both entries as they were, and
    // the first one's opening is still pending.
    EXPECT_EQ(states(), (std::vector{SessionState::establishing, SessionState::closed}));
    EXPECT_TRUE(delegate->connected.empty());
    EXPECT_EQ(delegate->disconnects, 0);
}

TEST_F(PTPCameraConnectionManagerTest, EventsAreParsedAndForwarded)
{
    auto camera = addEstablished("Y 8", 1);
    // Little-endian event container: length 0x10 (16), type 4, code 0x4006, transaction 9 and one
    // parameter, 0xD1AC.
    camera->reportEvent({0x10, 0, 0, 0, 4, 0, 0x06, 0x40, 9, 0, 0, 0, 0xAC, 0xD1, 0, 0});
    camera->reportEvent({1, 2, 3}); // shorter than a header: nothing to forward
    ASSERT_EQ(delegate->events.size(), 1u);
    EXPECT_EQ(delegate->events[0].eventCode, 0x4006);
    EXPECT_EQ(delegate->events[0].transactionID, 9u);
    EXPECT_EQ(delegate->events[0].parameters, std::vector<std::uint32_t>{0xD1AC});
}

TEST_F(PTPCameraConnectionManagerTest, WorksWithoutDelegateAndStopsBrowsingWhenDropped)
{
    // Creating the manager in SetUp has already started the browser, once.
    EXPECT_EQ(browser->starts, 1);
    // Dropped before the camera connects, so the connection and the removal below both run without
    // the fixture's delegate.
    delegate.reset();
    auto camera = addEstablished("Y 8", 1);
    EXPECT_TRUE(manager->hasConnected());
    browser->remove(camera);
    // This has to be the last owner of the manager. If the browser or the camera, which is still
    // alive here, kept it too, the browser would not be stopped at this point.
    manager.reset();
    EXPECT_EQ(browser->stops, 1);
}

} // namespace
} // namespace lumeport
