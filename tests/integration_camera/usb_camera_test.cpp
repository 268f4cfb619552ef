// The camera side against the emulated USB camera: the faults real cameras
// show on USB, unplugging in live view, a camera held by another process,
// and cameras the backend must tell apart.

#include "camera_side_test.h"
#include "frame_checks.h"
#include "display/display_pixel_buffer_list.h"
#include "display/display_size.h"
#include "platform/usb/usb_node_holders.h"

#include <gmock/gmock.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace lumeport::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kY8 = {"--model", "Y 8"};

// Helpers for tests that run the Y 8: the state name and the frame operation below are those of
// that model.
class UsbCameraTest : public CameraSideTest {
protected:
    bool showsLiveFrames() {
        return waitForState("YMount1stGenLiveViewing",
                            [](const PixelBufferRef& frame) { return bool(showsTestPattern(frame, 1024, 768)); });
    }
    int frameRequests() const {
        int count = 0;
        // Adds 0 or 1 per operation. Requests count whether or not they were answered, and over
        // all connections in the log.
        for (const SimOperation& operation : simLog()) count += operation.code == "0x9428";
        return count;
    }
};

// One USB fault: set puts it into the camera's options, and check reads the camera's counters
// afterwards to see how the fault was overcome. The label is also the test's name, so it may hold
// no spaces.
struct Fault {
    const char* label;
    std::function<void(sim::UsbFaults&, sim::UsbIdentity&)> set;
    // Checked once frames stream after the fault.
    std::function<void(const sim::EmulatedUsbCamera&)> check;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.label; }

class UsbFaultTest : public UsbCameraTest, public ::testing::WithParamInterface<Fault> {};

const Fault kFaults[] = {
    {"HaltedInterruptEndpoint", [](sim::UsbFaults& f, sim::UsbIdentity&) { f.haltInterruptEndpoint = true; },
     [](const sim::EmulatedUsbCamera& camera) { EXPECT_GE(camera.haltsCleared(sim::kInterruptInEndpoint), 1); }},
    {"NoZeroLengthPacket", [](sim::UsbFaults& f, sim::UsbIdentity&) { f.omitZeroLengthPacket = true; },
     [](const sim::EmulatedUsbCamera& camera) { EXPECT_EQ(camera.cancelRequests(), 0); }},
    {"StopsMidDataPhase", [](sim::UsbFaults& f, sim::UsbIdentity&) { f.stallFrameNumber = 5; },
     [](const sim::EmulatedUsbCamera& camera) {
         // One cancel is enough here: the device is not reset, and the halts on both IN endpoints
         // are cleared before streaming goes on.
         EXPECT_EQ(camera.cancelRequests(), 1);
         EXPECT_EQ(camera.deviceResets(), 0);
         EXPECT_GE(camera.haltsCleared(sim::kBulkInEndpoint), 1);
         EXPECT_GE(camera.haltsCleared(sim::kInterruptInEndpoint), 1);
     }},
    {"StaysBusyAfterTheCancel",
     [](sim::UsbFaults& f, sim::UsbIdentity&) {
         f.stallFrameNumber = 5;
         f.busyAfterCancel = -1;
     },
     [](const sim::EmulatedUsbCamera& camera) {
         // The same stall, but the cancel does not free the camera, so exactly one device reset
         // must follow the one cancel.
         EXPECT_EQ(camera.cancelRequests(), 1);
         EXPECT_EQ(camera.deviceResets(), 1);
     }},
};

TEST_P(UsbFaultTest, LiveViewStreamsThroughTheFault) {
    const Fault& fault = GetParam();
    startUsb(
        kY8, "{}", [&](sim::EmulatedUsbCameraOptions& options) { fault.set(options.faults, options.identity); }, 1s);
    ASSERT_TRUE(showsLiveFrames()) << "last state " << latest().stateName;
    // Well past the fifth frame (and a recovery with a fresh session), frames
    // still arrive.
    ASSERT_TRUE(waitFor([&] { return frameRequests() > 40; }, 15s));
    // Asked again, because the first wait can end on a frame from before the stall, and the
    // request count alone does not show that pictures arrived.
    ASSERT_TRUE(showsLiveFrames()) << "last state " << latest().stateName;
    fault.check(*usbCamera);
    // No stale bytes broke a later transaction: every answer after the
    // recovery was OK (a cancel leaves the camera's session open, which the
    // fresh OpenSession is told).
    const auto log = simLog();
    // Counts the answers that are not allowed. An operation with no answer counts as well, since
    // an empty optional differs from "0x2001".
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const SimOperation& op) {
                                return op.response != "0x2001" && !(op.code == "0x1002" && op.response == "0x201E");
                            }),
              0);
}

INSTANTIATE_TEST_SUITE_P(OnTheEmulatedCamera, UsbFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(UsbCameraTest, UnplugInLiveViewShowsTheDefaultScreenAndReplugReturnsToLiveView) {
    startUsb(kY8);
    ASSERT_TRUE(showsLiveFrames());
    usbCamera->unplug();
    // Both conditions are needed, as the state on screen and the manager's view of the connection
    // need not change at the same moment.
    ASSERT_TRUE(
        waitFor([&] { return currentStateName() == "CameraNotConnectedState" && !manager->hasConnected(); }, 10s));
    // The camera has to leave the list before it is plugged in again, so that the return to live
    // view starts from a new discovery.
    EXPECT_TRUE(waitFor([&] { return manager->connectedCameras().empty(); }, 10s));
    usbCamera->plug();
    EXPECT_TRUE(showsLiveFrames()) << "last state " << latest().stateName;
}

// CPU time (user and system) of this process's thread with the given name.
std::optional<std::chrono::milliseconds> threadCpu(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return std::nullopt;
    // Stays empty when no thread has the name, which keeps "no such thread" apart from "no CPU
    // time used".
    std::optional<std::chrono::milliseconds> total;
    while (dirent* task = ::readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::string comm;
        // Linux keeps at most 15 characters of a thread's name, so a longer name passed in would
        // never match.
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(dir + "/stat"), stat);
        // The second field is the thread's name in parentheses and may itself hold spaces or a
        // ")". Cutting behind the last ")" and the space after it leaves text that begins with
        // field 3.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long ticks = 0;
        // Counts fields as the proc manual does, starting at 3. Field 14 is user time and field 15
        // system time, both in clock ticks.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stoll(field);
        // Threads that share the name are added up. At 100 ticks a second, 7 ticks become 7 * 1000
        // / 100 = 70 ms.
        total = total.value_or(std::chrono::milliseconds(0)) +
                std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
    }
    ::closedir(tasks);
    return total;
}

TEST_F(UsbCameraTest, WithoutAnInterruptEndpointTheEventThreadWaits) {
    startUsb(kY8, "{}", [](sim::EmulatedUsbCameraOptions& options) { options.identity.interruptEndpoint = false; });
    ASSERT_TRUE(showsLiveFrames());
    const auto before = threadCpu("usb-events");
    ASSERT_TRUE(before.has_value()) << "no event thread";
    std::this_thread::sleep_for(2s);
    const auto after = threadCpu("usb-events");
    ASSERT_TRUE(after.has_value());
    // 50 ms is 2.5 % of the 2 s. A thread that spun instead of waiting would come close to 2000
    // ms.
    EXPECT_LE((*after - *before).count(), 50) << "the event thread used CPU over 2 s";
    EXPECT_TRUE(showsLiveFrames());
}

TEST_F(UsbCameraTest, ACameraHeldByAnotherProcessIsRetriedSlowlyAndTheHolderIsNamed) {
    startUsb(kY8, "{}", [](sim::EmulatedUsbCameraOptions& options) { options.held = true; });
    ASSERT_TRUE(waitFor([&] { return manager->isFirstCameraHeldByAnotherProcess(); }, 10s));
    EXPECT_FALSE(manager->hasConnected());
    EXPECT_EQ(currentStateName(), "CameraNotConnectedState");
    // The screen for another camera application, not "connect your camera".
    DisplayPixelBufferList screens(kDisplaySize);
    // This screen and the default one are both checked, because the state name is the same for
    // either.
    EXPECT_TRUE(sameFrame(controller->pixelBuffer(), screens.otherAppsRunningPixelBuffer()));
    EXPECT_FALSE(sameFrame(controller->pixelBuffer(), defaultScreen()));

    // The lookup by device node must find the holder and nothing else; its pid is compared with
    // the one the emulated camera reports.
    const auto holders = usbNodeHolders(usbCamera->deviceNode());
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, usbCamera->holder());
    EXPECT_EQ(holders[0].program, "sleep");

    // Retried, but a few times a second at most.
    const int claimsAtStart = usbCamera->claimAttempts();
    std::this_thread::sleep_for(2s);
    const int claims = usbCamera->claimAttempts() - claimsAtStart;
    // At least 2 claims in 2 s show that the camera has not been given up; at most 10, or five a
    // second, show a pause between tries.
    EXPECT_GE(claims, 2);
    EXPECT_LE(claims, 10);

    usbCamera->stopHolder();
    // No replug is needed: once the holder is gone, one of the retries gets the camera.
    EXPECT_TRUE(showsLiveFrames()) << "last state " << latest().stateName;
    EXPECT_FALSE(manager->isFirstCameraHeldByAnotherProcess());
    EXPECT_FALSE(sameFrame(controller->pixelBuffer(), screens.otherAppsRunningPixelBuffer()));
}

TEST_F(UsbCameraTest, CamerasOnPortsAboveFifteenAreToldApartAndAnUnreadableNameGetsOne) {
    startUsb(kY8, "{}", [](sim::EmulatedUsbCameraOptions& options) {
        // Both cameras sit on bus 3, so the port has to tell their locations apart. 16 and 17 are
        // the first two port numbers that do not fit in four bits.
        options.bus = 3;
        options.portPath = {16};
    });
    sim::EmulatedUsbCameraOptions second;
    second.bus = 3;
    second.portPath = {17};
    // Without a product string the name has to be made up from the device's IDs, as the expected
    // set below shows.
    second.identity.product.reset();
    sim::EmulatedUsbCamera other(*usbBus, second);
    other.plug();
    ASSERT_TRUE(waitFor([&] { return manager->connectedCameras().size() == 2; }, 10s))
        << manager->connectedCameras().size() << " cameras listed";
    // Both are found at about the same moment: either may be listed first.
    const auto cameras = manager->connectedCameras();
    EXPECT_NE(cameras[0].first->usbLocationID(), cameras[1].first->usbLocationID());
    // A set, because the order of the list is open. Two cameras with the same name would shrink it
    // to one entry and fail the comparison.
    const std::set<std::string> names{cameras[0].first->name().value_or("(no name)"),
                                      cameras[1].first->name().value_or("(no name)")};
    EXPECT_EQ(names, (std::set<std::string>{"Y 8", "USB camera 3f5c:0108"}));
    // The first camera streams; unplugging the second leaves it alone.
    ASSERT_TRUE(showsLiveFrames());
    other.unplug();
    ASSERT_TRUE(waitFor([&] { return manager->connectedCameras().size() == 1; }, 10s));
    EXPECT_TRUE(showsLiveFrames());
    // The second camera is a local and is destroyed when this body ends, before the fixture is
    // torn down. The driver, the controller and the manager are therefore released here, in that
    // order, while it still exists.
    driver->stop();
    driver.reset();
    controller.reset();
    manager.reset();
}

} // namespace
} // namespace lumeport::testing
