// Each state-machine family against the simulator: the exact command
// sequence on the wire, what the virtual camera would show, and the end of
// live view before the session closes.

#include "camera_side_test.h"
#include "frame_checks.h"
#include "wire_requests.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace lumeport::testing {
namespace {

using namespace std::chrono_literals;

struct Family {
    const char* label;
    std::vector<std::string> simArguments;
    std::string prefix;
    // From the first setup command to the last before the first frame.
    std::vector<std::string> toLiveView;
    std::string frameRequest;
    std::string applicationModeOff;
    int frameWidth = 1024;
    int frameHeight = 768;
};

void PrintTo(const Family& family, std::ostream* os) { *os << family.label; }

const std::vector<std::string> kMirrorless1st{kModeOnProperty, kSizeXGA,          kFineQuality, kRemoteCheck,
                                              kProhibitionCheck, kStart,          kDeviceReady};
const std::vector<std::string> kMirrorless2ndAndFlagship{kModeOnOperation, kSizeXGA,     kFineQuality, kRemoteCheck,
                                                         kProhibitionCheck, kStart, kDeviceReady};
const std::vector<std::string> kReflexFine{kModeOnProperty, kSizeXGA, kRemoteCheck, kProhibitionCheck, kStartFine,
                                           kDeviceReady};
const std::vector<std::string> kReflexPlain{kModeOnProperty, kSizeXGA, kRemoteCheck, kProhibitionCheck, kStart,
                                            kDeviceReady};
const std::vector<std::string> kReflexVGA{kModeOnProperty, kSizeVGA, kRemoteCheck, kProhibitionCheck, kStart,
                                          kDeviceReady};

const Family kFamilies[] = {
    {"Y8", {"--model", "Y 8"}, "YMount1stGen", kMirrorless1st, kFrameEx, kModeOffProperty},
    {"Y8_2", {"--model", "Y 8_2"}, "YMount2ndGen", kMirrorless2ndAndFlagship, kFrameEx, kModeOffOperation},
    {"U8", {"--model", "U8"}, "U8", kMirrorless2ndAndFlagship, kFrameEx, kModeOffOperation},
    {"U720", {"--model", "U720"}, "U720", kMirrorless2ndAndFlagship, kFrameEx, kModeOffOperation},
    {"U940", {"--model", "U940"}, "U940", kReflexFine, kFrame, kModeOffProperty},
    {"U6600", {"--model", "U6600"}, "U6600", kReflexFine, kFrame, kModeOffProperty},
    {"U410", {"--model", "U410"}, "U410", kReflexPlain, kFrame, kModeOffProperty},
    {"U3300", {"--model", "U3300"}, "U3300", kReflexVGA, kFrame, kModeOffProperty, 640, 480},
    // Model strings that match no model stream through the fallback families.
    {"UnknownLine", {"--model", "Z 7", "--name", "CORVANE Z 7"}, "RMountDefault", kReflexPlain, kFrame,
     kModeOffProperty},
    {"UnknownMirrorless", {"--model", "Y 50"}, "YMount2ndGen", kMirrorless2ndAndFlagship, kFrameEx,
     kModeOffOperation},
    {"UnknownReflex", {"--model", "U 1"}, "RMountDefault", kReflexPlain, kFrame, kModeOffProperty},
};

class FamilyStreamTest : public CameraSideTest, public ::testing::WithParamInterface<Family> {
protected:
    void streamsLiveFramesThenEndsLiveViewBeforeTheSessionCloses(const Family& family);
};

// The same families over USB, one model of each shape.
class UsbFamilyStreamTest : public FamilyStreamTest {};

TEST_P(FamilyStreamTest, StreamsLiveFramesThenEndsLiveViewBeforeTheSessionCloses)
{
    start(GetParam().simArguments);
    streamsLiveFramesThenEndsLiveViewBeforeTheSessionCloses(GetParam());
}

TEST_P(UsbFamilyStreamTest, StreamsLiveFramesThenEndsLiveViewBeforeTheSessionCloses)
{
    startUsb(GetParam().simArguments);
    streamsLiveFramesThenEndsLiveViewBeforeTheSessionCloses(GetParam());
}

void FamilyStreamTest::streamsLiveFramesThenEndsLiveViewBeforeTheSessionCloses(const Family& family)
{
    const std::string viewing = family.prefix + "LiveViewing";
    ASSERT_TRUE(waitForState(viewing, [&](const PixelBufferRef& frame) {
        return bool(showsTestPattern(frame, family.frameWidth, family.frameHeight));
    })) << "last state " << latest().stateName << ": "
        << showsTestPattern(latest().pixelBuffer, family.frameWidth, family.frameHeight).message();

    // Until the first frame the default screen is shown, and the states come
    // in their order. States left within one tick may not be seen.
    const std::vector<std::string> order = {"CameraNotConnectedState", family.prefix + "SetupState",
                                            family.prefix + "CheckRemoteLiveViewStatus",
                                            family.prefix + "StartLiveViewReady", family.prefix + "DeviceReady"};
    std::vector<std::string> seen;
    for (const Snapshot& change : driver->changes()) {
        if (change.stateName == viewing)
            break;
        EXPECT_TRUE(sameFrame(change.pixelBuffer, defaultScreen())) << "in " << change.stateName;
        if (seen.empty() || seen.back() != change.stateName)
            seen.push_back(change.stateName);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "CameraNotConnectedState");
    std::size_t position = 0;
    for (const std::string& name : seen) {
        auto found = std::find(order.begin() + position, order.end(), name);
        EXPECT_NE(found, order.end()) << name << " out of order in " << ::testing::PrintToString(seen);
        position = found - order.begin();
    }
    EXPECT_THAT(seen, ::testing::IsSupersetOf({order[2], order[3], order[4]}));

    // On the wire: the session, DeviceInfo, the family's way into live view,
    // then nothing but frame requests, all answered OK.
    std::vector<std::string> expected = {kOpenSession, kGetDeviceInfo};
    expected.insert(expected.end(), family.toLiveView.begin(), family.toLiveView.end());
    auto requests = requestsOf(simLog(), 1);
    ASSERT_GT(requests.size(), expected.size());
    EXPECT_THAT(std::vector(requests.begin(), requests.begin() + expected.size()), ::testing::ElementsAreArray(expected));
    EXPECT_THAT(std::vector(requests.begin() + expected.size(), requests.end()), ::testing::Each(family.frameRequest));

    // Streaming stops: live view and application mode end, then the session.
    ASSERT_TRUE(driver->suspend(10s));
    const auto log = simLog();
    requests = requestsOf(log, 1);
    const auto lastFrame = std::find(requests.rbegin(), requests.rend(), family.frameRequest).base();
    EXPECT_THAT(std::vector(lastFrame, requests.end()),
                ::testing::ElementsAre(kEndLiveView, family.applicationModeOff, kCloseSession));
    for (const SimOperation& operation : log)
        EXPECT_EQ(operation.response, "0x2001") << operation.request();

    // With the session gone the not-connected screen is back.
    EXPECT_TRUE(waitFor([&] { return currentStateName() == "CameraNotConnectedState"; }));
    EXPECT_TRUE(sameFrame(controller->pixelBuffer(), defaultScreen()));
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, FamilyStreamTest, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.label); });

// Mirrorless first generation, flagship, reflex with the plain frame.
INSTANTIATE_TEST_SUITE_P(OverUsb, UsbFamilyStreamTest,
                         ::testing::Values(kFamilies[0], kFamilies[2], kFamilies[4], kFamilies[8]),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace lumeport::testing
