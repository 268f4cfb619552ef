// Cameras that do not simply agree: scripted refusals, conditions, a
// foreign maker, a dropped connection, another camera application.

#include "camera_side_test.h"
#include "frame_checks.h"
#include "wire_requests.h"

#include "display/display_pixel_buffer_list.h"
#include "display/display_size.h"

#include <gmock/gmock.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumeport::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Makes the predicate that waitForState() takes. The size is captured by value, because the lambda
// is still called after this function has returned, and the AssertionResult is cut down to a bool,
// so its message is lost while waiting.
auto testPattern(int width = 1024, int height = 768) {
    return [=](const PixelBufferRef& frame) { return bool(showsTestPattern(frame, width, height)); };
}

using ScriptedCameraTest = CameraSideTest;

TEST_F(ScriptedCameraTest, HighTemperatureShowsItsScreenUntilItClearsThenLiveFrames) {
    // The prohibition holds from the simulator's start and goes back to 0 at 1500 ms, so the early
    // checks meet it and the later ones do not.
    start({"--model", "U940"}, R"({"prohibition": [{"at_ms": 0, "value": "0x20000"}, {"at_ms": 1500, "value": 0}]})");
    ASSERT_TRUE(
        waitForState("U940StartLiveViewReady",
                     [](const PixelBufferRef& frame) { return bool(sameFrame(frame, highTemperatureScreen())); }))
        << "last state " << latest().stateName;
    ASSERT_TRUE(waitForState("U940LiveViewing", testPattern()));

    // The condition is asked for on every tick; live view starts only once it cleared.
    const auto requests = requestsOf(simLog(), 1);
    // The first start request splits the log: whatever comes before it was sent while setting up
    // or waiting for the condition to clear.
    const auto start = std::find(requests.begin(), requests.end(), kStartFine);
    ASSERT_NE(start, requests.end());
    const std::vector<std::string> before(requests.begin(), start);
    // Seven is the five setup requests plus at least two prohibition checks. Without this bound
    // the slices below could run past the end, and Each would pass on an empty range.
    ASSERT_GE(before.size(), 7u);
    EXPECT_THAT(std::vector(before.begin(), before.begin() + 5),
                ElementsAre(kOpenSession, kGetDeviceInfo, kModeOnProperty, kSizeXGA, kRemoteCheck));
    EXPECT_THAT(std::vector(before.begin() + 5, before.end()), Each(kProhibitionCheck));
    // One start in all: the wait neither sent it too early nor left a second one behind.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), kStartFine), 1);
}

// One camera model and its way into live view. modeOnCode is the bare operation code for the
// script, while toLiveView holds whole requests as the log spells them. Its first entry must be
// the request that modeOnCode refuses, since the test expects that entry two extra times.
struct BusySetup {
    const char* label;
    const char* model;
    std::string modeOnCode;
    std::vector<std::string> toLiveView;
    std::string viewing;
};

// GoogleTest finds this by argument-dependent lookup and prints the label; without it a failure
// would show the struct as raw bytes.
void PrintTo(const BusySetup& busy, std::ostream* os) { *os << busy.label; }

class BusySetupTest : public CameraSideTest, public ::testing::WithParamInterface<BusySetup> {};

TEST_P(BusySetupTest, TwoBusyAnswersToTheFirstSetupStepStillReachLiveView) {
    const BusySetup& busy = GetParam();
    // The refusal names only an operation code. For the Y 8, 0x1016 is also the code of the size
    // and quality requests, but both refusals are used up by the first two requests with that
    // code, which are the mode request and its repeat.
    start({"--model", busy.model},
          R"({"responses": [{"operation": ")" + busy.modeOnCode + R"(", "code": "0x2019", "times": 2}]})");
    ASSERT_TRUE(waitForState(busy.viewing, testPattern())) << "last state " << latest().stateName;

    // The first step is asked again on the next tick, twice, then the rest follows.
    const auto log = simLog();
    // Session, device information and the two refused tries come first, then the whole list, whose
    // first entry is the third try, the accepted one. For the Y 8 that makes 4 + 7 = 11 requests.
    std::vector<std::string> expected = {kOpenSession, kGetDeviceInfo, busy.toLiveView[0], busy.toLiveView[0]};
    expected.insert(expected.end(), busy.toLiveView.begin(), busy.toLiveView.end());
    const auto requests = requestsOf(log, 1);
    // Strictly greater, so at least one request followed the last setup step. It also keeps the
    // slice below, and the five log entries read after it, within range.
    ASSERT_GT(requests.size(), expected.size());
    EXPECT_THAT(std::vector(requests.begin(), requests.begin() + expected.size()), ElementsAreArray(expected));
    std::vector<std::string> responses;
    // Entries 0 and 1 are the session and the device information, 2 and 3 the refused tries, 4 the
    // accepted one. A request without an answer shows up as "none" in the comparison instead of
    // throwing.
    for (std::size_t i = 0; i < 5; ++i) responses.push_back(log[i].response.value_or("none"));
    EXPECT_THAT(responses, ElementsAre("0x2001", "0x2001", "0x2019", "0x2019", "0x2001"));
}

// The label ends up in the test's name, where GoogleTest takes no spaces, hence "Y8" beside the
// model "Y 8".
INSTANTIATE_TEST_SUITE_P(
    SetupFamilies, BusySetupTest,
    ::testing::Values(
        BusySetup{"Y8",
                  "Y 8",
                  "0x1016",
                  {kModeOnProperty, kSizeXGA, kFineQuality, kRemoteCheck, kProhibitionCheck, kStart, kDeviceReady},
                  "YMount1stGenLiveViewing"},
        BusySetup{"U8",
                  "U8",
                  "0x9435",
                  {kModeOnOperation, kSizeXGA, kFineQuality, kRemoteCheck, kProhibitionCheck, kStart, kDeviceReady},
                  "U8LiveViewing"},
        BusySetup{"U940",
                  "U940",
                  "0x1016",
                  {kModeOnProperty, kSizeXGA, kRemoteCheck, kProhibitionCheck, kStartFine, kDeviceReady},
                  "U940LiveViewing"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScriptedCameraTest, AnotherMakersCameraKeepsTheNotConnectedScreenWithItsSessionUp) {
    start({"--model", "Y 8", "--manufacturer", "Acme Optics"});
    // The session comes up for a foreign maker too, so this wait ends; the checks below show that
    // it goes no further.
    ASSERT_TRUE(waitFor([&] { return latest().hasConnected; }));
    // Thirty ticks later nothing more has been sent and nothing has changed.
    std::this_thread::sleep_for(500ms);
    // One copy for all three checks, so that they speak of the same moment.
    const Snapshot now = latest();
    EXPECT_TRUE(now.hasConnected);
    EXPECT_EQ(now.stateName, "CameraNotConnectedState");
    EXPECT_TRUE(sameFrame(now.pixelBuffer, defaultScreen()));
    // ElementsAre wants the exact list, so a single setup request after the device information
    // would fail here.
    EXPECT_THAT(requestsOf(simLog(), 1), ElementsAre(kOpenSession, kGetDeviceInfo));
}

TEST_F(ScriptedCameraTest, ADroppedConnectionShowsTheNotConnectedScreenThenStreamsAgain) {
    // Session, DeviceInfo, seven steps into live view, then frames: the
    // connection drops in the middle of the frames.
    start({"--model", "Y 8_2"}, R"({"disconnect": [{"after_operations": 40}]})", 300ms);
    ASSERT_TRUE(waitForState("YMount2ndGenLiveViewing", testPattern()));

    // Looks through the recorded changes instead of the latest one, because the camera may be
    // connected again before a poll sees the gap. The not-connected state is also where a run
    // starts, so it counts only after live view has been seen.
    auto droppedAfterViewing = [&](Snapshot* dropped) {
        bool viewed = false;
        for (const Snapshot& change : driver->changes()) {
            viewed = viewed || change.stateName == "YMount2ndGenLiveViewing";
            if (viewed && change.stateName == "CameraNotConnectedState" && !change.hasConnected) {
                *dropped = change;
                return true;
            }
        }
        return false;
    };
    Snapshot dropped;
    ASSERT_TRUE(waitFor([&] { return droppedAfterViewing(&dropped); }));
    EXPECT_TRUE(sameFrame(dropped.pixelBuffer, defaultScreen()));

    // The browser finds the camera again and the whole way into live view is taken anew.
    ASSERT_TRUE(waitFor([&] { return !requestsOf(simLog(), 2).empty(); }));
    ASSERT_TRUE(waitForState("YMount2ndGenLiveViewing", testPattern()));
    // The request that met the drop was never answered.
    const auto log = simLog();
    // Connection 1 has 40 answered operations and the one that met the drop, 41 in all. Its
    // entries come first in the log, so index 39 is the last answered operation and index 40 the
    // cut one.
    const auto first = std::count_if(log.begin(), log.end(), [](const auto& o) { return o.connection == 1; });
    ASSERT_EQ(first, 41);
    EXPECT_EQ(log[39].response, "0x2001");
    EXPECT_FALSE(log[40].response.has_value());
    const auto again = requestsOf(simLog(), 2);
    // Nine is the session, the device information and the seven steps into live view; frames may
    // already follow them.
    ASSERT_GE(again.size(), 9u);
    EXPECT_THAT(std::vector(again.begin(), again.begin() + 9),
                ElementsAre(kOpenSession, kGetDeviceInfo, kModeOnOperation, kSizeXGA, kFineQuality, kRemoteCheck,
                            kProhibitionCheck, kStart, kDeviceReady));
}

TEST_F(ScriptedCameraTest, AFlagshipThatLeavesLiveViewRecoversThroughBlackFrames) {
    // Live view ends by itself after 20 frames; the camera's own live view
    // stays on, so remote live view can be started again.
    start({"--model", "U8"}, R"({"drop_live_view_after_frames": 20, "camera_live_view_status": 1})");
    // The first start belongs to the normal way into live view, the second to the recovery.
    // Waiting for the second makes sure the log read below holds the whole way back.
    ASSERT_TRUE(waitFor([&] {
        const auto requests = requestsOf(simLog(), 1);
        return std::count(requests.begin(), requests.end(), kStart) == 2;
    }));
    ASSERT_TRUE(waitForState("U8LiveViewing", testPattern()));

    // The way back: the frame refused, no prohibition, remote live view off,
    // the camera's live view on, no prohibition, start, ready, frames.
    const auto log = simLog();
    // The first operation answered with 0xA00B is the frame request that found live view gone; the
    // way back is read from there on.
    const auto refused = std::find_if(log.begin(), log.end(), [](const auto& o) { return o.response == "0xA00B"; });
    ASSERT_NE(refused, log.end());
    std::vector<std::string> after;
    for (auto o = refused; o != log.end(); ++o) {
        // Frame requests are left out, so the list holds only the steps of the recovery and not
        // the frames that follow it.
        if (o->code != kFrameEx) after.push_back(o->request());
    }
    // A superset, not an exact list: other requests, such as repeated prohibition checks, may
    // stand between these.
    EXPECT_THAT(after,
                ::testing::IsSupersetOf(std::vector<std::string>{kRemoteCheck, "0x1015 0xD1B8", kStart, kDeviceReady}));
    // Gives the position of the first match, or after.size() when there is none. A missing
    // prohibition check would therefore land behind everything else and fail the first comparison
    // below.
    auto at = [&](const std::string& request) {
        return std::find(after.begin(), after.end(), request) - after.begin();
    };
    EXPECT_LT(at(kProhibitionCheck), at(kRemoteCheck));
    EXPECT_LT(at(kRemoteCheck), at("0x1015 0xD1B8"));
    EXPECT_LT(at("0x1015 0xD1B8"), at(kStart));
    EXPECT_LT(at(kStart), at(kDeviceReady));

    // Meanwhile the virtual camera showed black, not the default screen.
    bool recovered = false;
    // U8DeviceReady is also passed on the first way into live view, before anything was lost, so
    // it is checked only once the recovery state has been seen.
    for (const Snapshot& change : driver->changes()) {
        if (change.stateName == "U8RecoveryCancellationLiveViewState" ||
            (recovered && change.stateName == "U8DeviceReady")) {
            recovered = true;
            // Opaque black at the centre and, below, in the corner: two points tell a black frame
            // from the test pattern, which has grey and a coloured block there.
            EXPECT_EQ(change.pixelBuffer->pixel(512, 384), 0xFF000000u) << change.stateName;
            EXPECT_EQ(change.pixelBuffer->pixel(0, 0), 0xFF000000u) << change.stateName;
        }
    }
    // Without this the test would pass when the recovery state never came up, as the loop would
    // then have checked nothing.
    EXPECT_TRUE(recovered);
}

// What differs between the two camera families. prefix begins their state names and also names the
// test. frameCode is compared with the bare operation code, startRequest with the whole request
// including its parameters.
struct LeftLiveView {
    const char* model;
    const char* prefix;
    std::string frameCode;
    std::string startRequest;
};

void PrintTo(const LeftLiveView& left, std::ostream* os) { *os << left.model; }

class LeftLiveViewTest : public CameraSideTest, public ::testing::WithParamInterface<LeftLiveView> {};

// A camera without the flagship's recovery leaves live view by itself, with
// nothing prohibiting it: live view is started again, the paused screen
// shows meanwhile, and the last frame stays on screen for well under 2 s.
TEST_P(LeftLiveViewTest, LiveViewIsStartedAgainOnThePausedScreen) {
    const LeftLiveView& left = GetParam();
    const std::string prefix = left.prefix;
    start({"--model", left.model}, R"({"drop_live_view_after_frames": 20})");
    // Two starts mean that live view was begun, lost and begun again.
    ASSERT_TRUE(waitFor([&] {
        const auto requests = requestsOf(simLog(), 1);
        return std::count(requests.begin(), requests.end(), left.startRequest) == 2;
    }));
    ASSERT_TRUE(waitForState(prefix + "LiveViewing", testPattern()));

    const auto log = simLog();
    const auto refused = std::find_if(log.begin(), log.end(), [&](const SimOperation& o) {
        return o.code == left.frameCode && o.response == "0xA00B";
    });
    ASSERT_NE(refused, log.end());
    // The search begins at the refused frame; from the top of the log it would find the first
    // start and the time difference would be negative.
    const auto restart =
        std::find_if(refused, log.end(), [&](const SimOperation& o) { return o.request() == left.startRequest; });
    ASSERT_NE(restart, log.end());
    EXPECT_LT(restart->timeMs - refused->timeMs, 2000) << "from the refused frame to the new start";

    // A freshly built paused screen, to be compared byte by byte with what was shown.
    const PixelBufferRef paused = DisplayPixelBufferList(kDisplaySize).liveViewPausedPixelBuffer();
    bool viewed = false;
    bool pausedShown = false;
    // StartLiveViewReady is also passed before the first live view, so only its appearance after
    // LiveViewing counts. One change with the paused screen is enough.
    for (const Snapshot& change : driver->changes()) {
        viewed = viewed || change.stateName == prefix + "LiveViewing";
        if (viewed && change.stateName == prefix + "StartLiveViewReady")
            pausedShown = pausedShown || bool(sameFrame(change.pixelBuffer, paused));
    }
    EXPECT_TRUE(pausedShown);
}

INSTANTIATE_TEST_SUITE_P(MirrorlessAndStandardReflex, LeftLiveViewTest,
                         ::testing::Values(LeftLiveView{"Y 8", "YMount1stGen", kFrameEx, kStart},
                                           LeftLiveView{"U940", "U940", kFrame, kStartFine}),
                         [](const auto& info) { return std::string(info.param.prefix); });

// A stand-in for another camera application of the maker: a program
// whose executable has that application's name.
class OtherCameraApplication {
public:
    // The copy must be complete before the fork, as the child runs it at once. The child sleeps
    // for 60 s at most, so it ends by itself even if the test process dies. If exec fails, _exit
    // leaves the child without running the exit handlers it took over from the test process.
    explicit OtherCameraApplication(const std::filesystem::path& executable) {
        std::filesystem::copy_file("/bin/sleep", executable);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Ends the child also when a failed ASSERT leaves the test early.
    ~OtherCameraApplication() { quit(); }
    void quit() {
        // Covers a second call and a failed fork. The check matters: kill() with -1 would signal
        // every process this user may signal, and with 0 the test's own process group.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Makes the destructor's call do nothing after an explicit quit().
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST_F(ScriptedCameraTest, TheSessionWaitsOnTheOtherApplicationScreenWhileAnotherCameraApplicationRuns) {
    // Started before the camera side, so that it is already running when the camera is found.
    OtherCameraApplication other(directory / "Halcyra Studio");
    start({"--model", "U410"});
    ASSERT_TRUE(waitFor([&] { return manager->connectedCameras().size() == 1; }));
    std::this_thread::sleep_for(500ms);
    // The camera is listed, yet its session stays closed; the empty log below shows that not even
    // OpenSession was sent.
    EXPECT_EQ(manager->connectedCameras().front().second, SessionState::closed);
    EXPECT_FALSE(latest().hasConnected);
    EXPECT_TRUE(sameFrame(latest().pixelBuffer, otherAppsScreen()));
    EXPECT_EQ(controller->cameraContext()->shownPicture().screen, StatusScreen::OtherAppsRunning);
    EXPECT_TRUE(simLog().empty());

    // quit() also waits for the child, so no zombie with that name is left when the camera side
    // looks again.
    other.quit();
    EXPECT_TRUE(waitForState("U410LiveViewing", testPattern()));
}

} // namespace
} // namespace lumeport::testing
