// LPStreamManager with the real PipeWire media layer and the real camera
// extension: a GStreamer client of the virtual camera makes the manager
// stream, receives the camera's frames pixel for pixel, gets the default
// screen back when the stream stops, and its leaving ends the stream.

#include "app/lp_stream_manager.h"

#include "common/lp_const.h"
#include "common/serial_queue.h"
#include "display/bitmap_context.h"
#include "display/display_pixel_buffer_list.h"
#include "pipewire_app_session.h"
#include "platform/pipewire/app/pipewire_media_hardware.h"
#include "platform/procfs/process_path.h"
#include "support/captured_frames.h"
#include "support/default_screen_bytes.h"
#include "support/feeder_pattern.h"
#include "support/jpeg_fixture.h"
#include "display/decoded_image.h"
#include "display/display_image_list.h"
#include "display/display_size.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

namespace lumeport {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kDisplayPixelWidth) * kDisplayPixelHeight * 4;

PixelBufferRef patternBuffer() {
    const std::vector<std::uint8_t> pattern = feederPattern();
    return PixelBuffer::create(PixelSize{kDisplayPixelWidth, kDisplayPixelHeight}, PixelBuffer::kPixelFormat32ARGB,
                               [&](BitmapContext& context) {
                                   const std::size_t row = static_cast<std::size_t>(kDisplayPixelWidth) * 4;
                                   for (int y = 0; y < kDisplayPixelHeight; ++y) {
                                       std::memcpy(context.data().data() + y * context.bytesPerRow(),
                                                   pattern.data() + y * row, row);
                                   }
                               });
}

// A camera whose session is up or down as the test says and whose frame is
// the feeder pattern.
class PatternCamera final : public DeviceController {
public:
    PixelBufferRef pixelBuffer() const override { return shown.load(); }
    bool hasConnected() const override { return connected.load(); }
    void streamResume() override {}
    void streamSuspend() override { connected = false; }
    void execute() override {}

    std::atomic<PixelBufferRef> shown{patternBuffer()};
    std::atomic<bool> connected{true};
};

// The video client and this test program count as running applications.
class ListedApplications final : public RunningApplications {
public:
    std::vector<RunningApplication> runningApplications() const override {
        std::lock_guard lock(mutex);
        std::vector<RunningApplication> list;
        for (int pid : pids)
            list.push_back({pid, processExecutablePathText(pid), std::nullopt, std::nullopt, std::nullopt});
        return list;
    }
    bool terminate(int) override { return false; }
    bool forceTerminate(int) override { return false; }

    void add(int pid) {
        std::lock_guard lock(mutex);
        pids.push_back(pid);
    }

private:
    mutable std::mutex mutex;
    std::vector<int> pids;
};

using test::FrameKind;

// "DDPPPPD...": the captured frames in order (Default, Pattern, Other).
std::string describe(const std::vector<FrameKind>& frames) {
    std::string text;
    for (auto kind : frames) text += kind == FrameKind::DefaultScreen ? 'D' : kind == FrameKind::Pattern ? 'P' : 'O';
    return text;
}

class StreamManagerPipeWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pipewireSessionReachable()) {
            if (std::getenv("LUMEPORT_REQUIRE_PIPEWIRE")) FAIL() << "no PipeWire session is reachable";
            GTEST_SKIP() << "no PipeWire session is reachable";
        }
        defaultScreen = expectedDefaultScreen(LUMEPORT_EXTENSION_BUNDLE_DIR);
        ASSERT_EQ(defaultScreen.size(), kFrameBytes);
        captureDir = fs::temp_directory_path() / ("lumeport-app-capture-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(captureDir);
        fs::create_directories(captureDir);

        setSerialDispatchQueue(serialQueue);
        applications->add(getpid());
        LPStreamManager::Dependencies dependencies;
        dependencies.hardware = PipeWireMediaHardware::create();
        dependencies.runningApplications = applications;
        dependencies.makeDeviceController = [this] { return camera; };
        dependencies.isExtensionReady = [] { return true; };
        dependencies.isConsoleUser = [] { return true; };
        dependencies.processPath = [](int pid) -> std::optional<std::string> { return processExecutablePathText(pid); };
        // This program stands in for the background application, which
        // never counts as a video client of its own camera.
        dependencies.ignoredClients = {ownExecutablePath()};
        manager = LPStreamManager::create(dependencies);

        extension.emplace(std::vector<std::string>{appTestExtensionPath().string()});
        ASSERT_TRUE(eventually([&] { return tickUntil([&] { return manager->hasSinkStreamQueue(); }); }))
            << "the manager did not find the virtual camera";
    }
    void TearDown() override {
        if (manager) manager->stop();
        manager.reset();
        extension.reset();
        setSerialDispatchQueue(nullptr);
        if (!captureDir.empty()) fs::remove_all(captureDir);
    }

    // One stream-thread tick, then the condition.
    bool tickUntil(const std::function<bool()>& condition) {
        manager->tick();
        return condition();
    }
    bool ticksReach(const std::function<bool()>& condition) {
        return eventually([&] { return tickUntil(condition); }, 15s, 200ms);
    }

    // A GStreamer client reading the virtual camera, keeping 10 frames a
    // second as files.
    std::unique_ptr<Child> startCapture() {
        auto capture = std::make_unique<Child>(std::vector<std::string>{
            "gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + std::string(kSourceNodeName), "!",
            "video/x-raw,format=ARGB", "!", "videorate", "drop-only=true", "max-rate=10", "!", "multifilesink",
            "location=" + (captureDir / "frame-%05d.raw").string(), "sync=false"});
        applications->add(capture->pid());
        return capture;
    }
    std::vector<FrameKind> capturedFrames() const {
        return test::capturedFrameKinds(captureDir, kFrameBytes, defaultScreen, pattern);
    }
    // Whether the client gets a frame of exactly these bytes within the
    // time-out; the frames looked at are removed.
    bool receivesExactly(std::span<const std::uint8_t> expected) {
        seenFrames = 0;
        return eventually(
            [&] {
                std::error_code error;
                const auto files = test::finishedFrameFiles(captureDir);
                bool matched = false;
                for (const auto& file : files) {
                    if (fs::file_size(file, error) != kFrameBytes || error) continue;
                    std::ifstream in(file, std::ios::binary);
                    std::vector<std::uint8_t> bytes(kFrameBytes);
                    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                    ++seenFrames;
                    matched = matched || std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
                    fs::remove(file, error);
                }
                return matched;
            },
            10s);
    }
    int seenFrames = 0;
    std::size_t countOf(FrameKind kind) const {
        const auto frames = capturedFrames();
        return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), kind));
    }

    std::shared_ptr<SerialQueue> serialQueue = SerialQueue::create("stream manager test");
    std::shared_ptr<PatternCamera> camera = std::make_shared<PatternCamera>();
    std::shared_ptr<ListedApplications> applications = std::make_shared<ListedApplications>();
    std::shared_ptr<LPStreamManager> manager;
    std::optional<Child> extension;
    fs::path captureDir;
    std::vector<std::uint8_t> defaultScreen;
    const std::vector<std::uint8_t> pattern = feederPattern();
};

TEST_F(StreamManagerPipeWireTest, AVideoClientGetsTheCameraFramesThenTheDefaultScreenWhenTheStreamStops) {
    EXPECT_TRUE(tickUntil([&] { return !manager->isClientConnected() && !manager->isStreaming(); }))
        << "nobody uses the virtual camera yet";
    auto capture = startCapture();
    ASSERT_TRUE(ticksReach([&] { return manager->isClientConnected(); })) << "the client list never named the client";
    ASSERT_TRUE(ticksReach([&] { return manager->isStreaming(); }));
    ASSERT_TRUE(eventually([&] { return countOf(FrameKind::Pattern) >= 10; }, 15s))
        << "the camera's frames did not reach the client";

    // The camera session ends: the next tick stops the stream.
    camera->connected = false;
    manager->tick();
    EXPECT_FALSE(manager->isStreaming());
    EXPECT_FALSE(manager->hasSinkStreamQueue());
    const std::size_t before = capturedFrames().size();
    ASSERT_TRUE(eventually([&] { return capturedFrames().size() >= before + 5; }, 15s));
    capture.reset();

    // default screen ..., camera frames ..., default screen ...: nothing
    // else, in that order.
    const auto frames = capturedFrames();
    const auto firstPattern = std::find(frames.begin(), frames.end(), FrameKind::Pattern);
    const auto lastPattern = std::find(frames.rbegin(), frames.rend(), FrameKind::Pattern).base();
    ASSERT_NE(firstPattern, frames.end());
    EXPECT_TRUE(std::all_of(frames.begin(), firstPattern, [](auto k) { return k == FrameKind::DefaultScreen; }));
    EXPECT_TRUE(std::all_of(firstPattern, lastPattern, [](auto k) { return k == FrameKind::Pattern; }));
    ASSERT_NE(lastPattern, frames.end()) << "the default screen did not come back";
    EXPECT_TRUE(std::all_of(lastPattern, frames.end(), [](auto k) { return k == FrameKind::DefaultScreen; }))
        << describe(frames);
}

// Live frames decoded from camera JPEGs (the display size, a larger one
// cropped, a smaller one with a border) and every status screen reach the
// client byte for byte as the full decode drawn centred on black makes them.
TEST_F(StreamManagerPipeWireTest, CameraFramesAndStatusScreensReachTheClientByteForByte) {
    auto capture = startCapture();
    ASSERT_TRUE(ticksReach([&] { return manager->isStreaming(); }));

    struct Shown {
        std::string name;
        PixelBufferRef sent;
        PixelBufferRef expected;
    };
    std::vector<Shown> frames;
    for (const auto& [width, height] : {std::pair{1024, 768}, std::pair{2048, 1536}, std::pair{640, 480}}) {
        const auto jpeg = testing::makeTestJpeg(width, height);
        const auto deferred = deferredJpeg(jpeg);
        const auto decoded = decodeJpeg(jpeg);
        ASSERT_TRUE(deferred && decoded);
        frames.push_back({"camera frame " + std::to_string(width) + "x" + std::to_string(height),
                          PixelBuffer::create(deferred, kDisplaySize), PixelBuffer::create(decoded, kDisplaySize)});
    }
    DisplayPixelBufferList screens(kDisplaySize);
    DisplayImageList images;
    for (const StatusScreen screen : allStatusScreens()) {
        const auto buffer = screens.pixelBuffer(screen);
        // A screen without its picture is black: that would prove little.
        if (!images.image(screen)) continue;
        frames.push_back({"status screen " + std::string(statusScreenResourceName(screen)), buffer, buffer});
    }
    ASSERT_GE(frames.size(), 3u + 13u) << "status screen pictures are missing from the test bundle";
    frames.push_back({"black", screens.blackPixelBuffer(), screens.blackPixelBuffer()});

    for (const auto& frame : frames) {
        camera->shown = frame.sent;
        EXPECT_TRUE(receivesExactly(frame.expected->bytes()))
            << frame.name << " did not reach the client unchanged; the client wrote " << seenFrames
            << " other frames meanwhile, streaming " << manager->isStreaming();
    }
}

TEST_F(StreamManagerPipeWireTest, TheClientCountsWhileItRunsAndItsLeavingStopsTheStream) {
    auto capture = startCapture();
    ASSERT_TRUE(ticksReach([&] { return manager->isStreaming(); }));
    ASSERT_TRUE(eventually([&] { return countOf(FrameKind::Pattern) >= 3; }, 15s));

    // A stop clears the client; the listener registered again on the next
    // tick learns that the client is still there.
    camera->connected = false;
    manager->tick();
    ASSERT_FALSE(manager->isClientConnected());
    camera->connected = true;
    EXPECT_TRUE(ticksReach([&] { return manager->isClientConnected() && manager->isStreaming(); }));

    capture.reset();
    EXPECT_TRUE(ticksReach([&] { return !manager->isClientConnected(); })) << "the client's leaving went unnoticed";
    EXPECT_TRUE(ticksReach([&] { return !manager->isStreaming(); }));
}

} // namespace
} // namespace lumeport
