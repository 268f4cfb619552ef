// Cameras that send more than a camera should: events without pause,
// frames that declare a huge picture, vendor headers with a stray JPEG
// start marker.

#include "camera_side_test.h"
#include "frame_checks.h"
#include "wire_requests.h"

#include <fstream>
#include <thread>

namespace lumeport::testing {
namespace {

using namespace std::chrono_literals;

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
long statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

long frameRequests(const std::vector<SimOperation>& log)
{
    return std::count_if(log.begin(), log.end(), [](const SimOperation& o) {
        return o.request() == kFrameEx || o.request() == kFrame;
    });
}

auto testPattern()
{
    return [](const PixelBufferRef& frame) { return bool(showsTestPattern(frame, 1024, 768)); };
}

using HostileCameraTest = CameraSideTest;

TEST_F(HostileCameraTest, AnEventFloodNeitherHoldsUpLiveViewNorGrowsMemory)
{
    start({"--model", "U8"}, R"({"event_flood": {"from_ms": 0}})");
    ASSERT_TRUE(waitForState("U8LiveViewing", testPattern())) << "last state " << latest().stateName;
    [[maybe_unused]] const long before = statusKilobytes("VmRSS");
    const long framesBefore = frameRequests(simLog());
    std::this_thread::sleep_for(3s);
    // Frames keep coming while the flood goes on.
    EXPECT_TRUE(waitForState("U8LiveViewing", testPattern()));
    EXPECT_GT(frameRequests(simLog()), framesBefore + 20);
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer keeps freed memory in quarantine: no measure there.)
    EXPECT_LT(statusKilobytes("VmRSS") - before, 20 * 1024) << "kB grown in 3 s of flood";
#endif
}

TEST_F(HostileCameraTest, FramesDeclaringAHugePictureAreRefusedWithoutTheirMemory)
{
    start({"--model", "U8"}, R"({"bomb_frames": true})");
    ASSERT_TRUE(waitFor([&] { return currentStateName() == "U8LiveViewing"; })) << "last state " << latest().stateName;
    // Every frame is asked for and refused in turn; none is drawn.
    ASSERT_TRUE(waitFor([&] { return frameRequests(simLog()) >= 30; }));
    EXPECT_FALSE(showsTestPattern(latest().pixelBuffer, 1024, 768));
    // A decoded 16000x16000 picture alone would take 1 GB.
    EXPECT_LT(statusKilobytes("VmHWM"), 400 * 1024) << "kB at the peak";
}

TEST_F(HostileCameraTest, AStrayJpegStartInTheVendorHeaderStillShowsTheFrames)
{
    start({"--model", "U8"}, R"({"stray_jpeg_start": true})");
    ASSERT_TRUE(waitForState("U8LiveViewing", testPattern())) << "last state " << latest().stateName;
}

} // namespace
} // namespace lumeport::testing
