// The main job with every real process on a private PipeWire session: the
// camera simulator as a "Y 8" on loopback, the background application, the
// camera extension it installs, and GStreamer as the video application.

#include "display/display_pixel_buffer_list.h"
#include "display/display_size.h"
#include "e2e/client_frames.h"
#include "e2e/fault_injection.h"
#include "e2e/lumeport_chain.h"
#include "e2e/pipewire_graph.h"
#include "common/build_config.h"
#include "integration_camera/wire_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <sys/stat.h>

namespace lumeport::e2e {
namespace {

using namespace std::chrono_literals;
using testing::SimOperation;

// Generous: CI machines may have two cores for the whole test run.
constexpr auto kStartDeadline = 60s;
constexpr auto kScreenDeadline = 40s;

// Releasing the camera: live view ends, application mode goes off and the
// session closes, in that order.
const std::vector<std::string> kReleaseRequests = {testing::kEndLiveView, testing::kModeOffProperty,
                                                   testing::kCloseSession};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        requirePipeWireSession();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(std::system("gst-inspect-1.0 pipewiresrc >/dev/null 2>&1"), 0)
            << "GStreamer's pipewiresrc is missing (packages gstreamer1.0-tools, gstreamer1.0-pipewire)";
        chain_.emplace(ChainPrograms{LUMEPORT_APP_EXECUTABLE, LUMEPORT_CAMERA_SIM_PATH, LUMEPORT_USB_CAMERA_SIM_PATH});
        ASSERT_FALSE(chain_->folder().empty()) << "no temporary folder";
    }

    void TearDown() override {
        if (HasFailure() && chain_) std::cerr << chain_->diagnostics();
        chain_.reset();
    }

    FrameCheck screen(StatusScreen which, const std::string& name) {
        const PixelBufferRef buffer = screens_.pixelBuffer(which);
        return [buffer, name](const ClientFrame& frame) { return showsScreen(frame, *buffer, name); };
    }

    // Waits for a frame of the client that passes check, giving up as soon
    // as a process of the chain has ended.
    ::testing::AssertionResult receives(VideoClient& client, const FrameCheck& check,
                                        std::chrono::milliseconds timeout = kScreenDeadline,
                                        ClientFrame* matched = nullptr) {
        return waitForFrame(client.frames, check, timeout, matched, [this] { return chain_->endedProcess(); });
    }

    // Live pictures: the test pattern, then a later frame that differs.
    ::testing::AssertionResult receivesLiveFrames(VideoClient& client) {
        ClientFrame first;
        if (auto seen = receives(client, showsTestPattern, kScreenDeadline, &first); !seen) return seen;
        return receives(
            client, [&](const ClientFrame& frame) { return differentLiveFrames(first, frame); }, 10s);
    }

    // Waits until the operations the camera logged after the first `from`
    // hold `requests` in this order (others may come between).
    ::testing::AssertionResult cameraReceives(std::size_t from, const std::vector<std::string>& requests,
                                              std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t matched = 0;
        do {
            const auto operations = chain_->cameraOperations();
            matched = 0;
            for (std::size_t i = from; i < operations.size() && matched < requests.size(); ++i) {
                if (operations[i].request() == requests[matched] && operations[i].response == "0x2001") ++matched;
            }
            if (matched == requests.size()) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure()
               << "within " << timeout.count() << " ms the camera was sent (answered OK) " << matched << " of the "
               << requests.size() << " requests, missing " << requests[matched];
    }

    // Nothing has crashed: the camera, the application and the client run,
    // and the extension is still the process first started (the application
    // would have started another in place of one that died).
    void expectEverythingRunning(pid_t extension, VideoClient& client) {
        EXPECT_TRUE(chain_->camera().isRunning()) << "camera simulator " << chain_->camera().end()->description();
        EXPECT_TRUE(chain_->application().isRunning())
            << "background application " << chain_->application().end()->description();
        EXPECT_TRUE(client.process.isRunning()) << "video client " << client.process.end()->description();
        EXPECT_EQ(chain_->runningExtensions(), std::vector<pid_t>{extension}) << "the extension was replaced";
    }

    // The application ends cleanly on SIGTERM and releases the camera on
    // its way out, the extension's default screen takes over, and the client
    // and the camera end cleanly too.
    void expectCleanEnd(VideoClient& client) {
        const std::size_t beforeEnding = chain_->cameraOperations().size();
        const auto applicationEnd = chain_->application().stop(SIGTERM, 20s);
        ASSERT_TRUE(applicationEnd) << "the background application did not end on SIGTERM";
        EXPECT_TRUE(applicationEnd->exitedWith(0)) << "background application " << applicationEnd->description();
        EXPECT_TRUE(cameraReceives(beforeEnding, kReleaseRequests, 5s)) << "as the application ended";
        EXPECT_TRUE(waitForFrame(client.frames, screen(StatusScreen::Default, "the default screen"), kScreenDeadline))
            << "once the application has gone";

        const auto clientEnd = chain_->stopClient(client);
        ASSERT_TRUE(clientEnd) << "the video client did not end on SIGINT";
        EXPECT_TRUE(clientEnd->exitedWith(0)) << "video client " << clientEnd->description();
        const auto cameraEnd = chain_->camera().stop(SIGTERM, 5s);
        ASSERT_TRUE(cameraEnd) << "the camera simulator did not end on SIGTERM";
        EXPECT_TRUE(cameraEnd->exitedWith(0)) << "camera simulator " << cameraEnd->description();
    }

    // Waits until --list-cameras shows every line.
    ::testing::AssertionResult camerasListed(const std::vector<std::string>& lines) {
        const auto listed = [&] {
            const auto result = chain_->runApplicationCommand({"--list-cameras"});
            return std::all_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return result.output.find(line) != std::string::npos; });
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!listed()) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "--list-cameras shows:\n"
                                                     << chain_->runApplicationCommand({"--list-cameras"}).output;
            std::this_thread::sleep_for(200ms);
        }
        return ::testing::AssertionSuccess();
    }

    // The background application's folder in this session's runtime folder.
    static std::filesystem::path applicationRuntimeFolder() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return std::filesystem::path(runtime ? runtime : "/nonexistent") / "corvane-lumeport";
    }

    std::optional<LumeportChain> chain_;
    DisplayPixelBufferList screens_{kDisplaySize};
};

TEST_F(EndToEndTest, HighTemperatureScreenThenLiveFramesReleasedWhenTheClientLeavesResumedWhenItReturns) {
    // High temperature for the first eight seconds of the connection.
    ASSERT_TRUE(chain_->startCamera(R"({"prohibition": [{"at_ms": 0, "value": "0x20000"},
                                                        {"at_ms": 8000, "value": 0}]})"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    const pid_t extension = chain_->extensionPid();

    // Nothing feeds the extension yet: it sends its default screen.
    VideoClient* client = chain_->startClient("client-1");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(receives(*client, screen(StatusScreen::Default, "the default screen")));

    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(receives(*client, screen(StatusScreen::HighTemperature, "the high-temperature screen")));
    ASSERT_TRUE(receivesLiveFrames(*client)) << "once the camera has cooled down";

    // The client leaves: the application releases the camera.
    const std::size_t beforeLeaving = chain_->cameraOperations().size();
    const auto clientEnd = chain_->stopClient(*client);
    ASSERT_TRUE(clientEnd && clientEnd->exitedWith(0)) << "the first client did not end cleanly";
    EXPECT_TRUE(cameraReceives(beforeLeaving, kReleaseRequests, 10s)) << "after the client left";

    // A client comes back: live view resumes.
    VideoClient* returning = chain_->startClient("client-2");
    ASSERT_NE(returning, nullptr);
    ASSERT_TRUE(receivesLiveFrames(*returning)) << "for the client that came back";

    expectEverythingRunning(extension, *returning);
    expectCleanEnd(*returning);
}

TEST_F(EndToEndTest, DroppedConnectionShowsTheNotConnectedScreenUntilTheCameraIsBack) {
    // The connection drops after 300 operations (a few seconds of live view);
    // the camera then refuses two sessions before it accepts one again.
    ASSERT_TRUE(chain_->startCamera(R"({"disconnect": [{"after_operations": 300}],
        "responses": [{"operation": "0x1002", "code": "0x2019", "skip": 1, "times": 2}]})"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    const pid_t extension = chain_->extensionPid();
    VideoClient* client = chain_->startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(receivesLiveFrames(*client));

    // The not-connected screen of the application and the extension's own
    // default screen are the same picture.
    ASSERT_TRUE(receives(*client, screen(StatusScreen::Default, "the not-connected screen")));
    const auto operations = chain_->cameraOperations();
    EXPECT_TRUE(std::any_of(operations.begin(), operations.end(), [](const SimOperation& operation) {
        return !operation.response.has_value();
    })) << "the camera log shows no dropped request";
    expectEverythingRunning(extension, *client);

    ASSERT_TRUE(receivesLiveFrames(*client)) << "after the camera accepted a session again";
    EXPECT_GE(chain_->cameraOperations().back().connection, 2);
    expectEverythingRunning(extension, *client);
    expectCleanEnd(*client);
}

// A client that forces one of the camera's formats on it sees the default
// screen, the live pictures and the default screen again once the
// application has gone, each as the ARGB frame converted into that format.
class EndToEndFormatTest : public EndToEndTest, public ::testing::WithParamInterface<ClientFormat> {};

TEST_P(EndToEndFormatTest, ClientForcingTheFormatSeesEveryScreenInIt) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    VideoClient* client = chain_->startClient("client", {}, &GetParam());
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(receives(*client, screen(StatusScreen::Default, "the default screen")));
    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(receivesLiveFrames(*client));
    expectCleanEnd(*client);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, EndToEndFormatTest, ::testing::ValuesIn(kClientFormats),
                         [](const auto& info) { return std::string(info.param.name); });

const ClientFormat& clientFormat(const std::string& name) {
    return *std::find_if(std::begin(kClientFormats), std::end(kClientFormats),
                         [&](const ClientFormat& format) { return format.name == name; });
}

// Clients at once: one forcing BGRx (a converted format) and one taking
// whatever the camera sends share the camera node, which streams BGRx to
// both. A third forcing YUY2 while it does is linked by the session
// manager's policy script to the camera's YUY2 stream: each client sees
// every screen in its own format, and the one joining disturbs nobody.
TEST_F(EndToEndTest, ClientsAtOnceEachSeeEveryScreenInTheirOwnFormat) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    VideoClient* forcing = chain_->startClient("client-bgrx", {}, &clientFormat("BGRx"));
    ASSERT_NE(forcing, nullptr);
    ASSERT_TRUE(receives(*forcing, screen(StatusScreen::Default, "the default screen")));
    VideoClient* taking = chain_->startClient("client-any");
    ASSERT_NE(taking, nullptr);
    ASSERT_TRUE(receives(*taking, screen(StatusScreen::Default, "the default screen")));

    VideoClient* other = chain_->startClient("client-yuy2", {}, &clientFormat("YUY2"));
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(receives(*other, screen(StatusScreen::Default, "the default screen")))
        << "the client forcing YUY2 while the camera streams BGRx";
    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(receivesLiveFrames(*forcing)) << "the client forcing BGRx";
    ASSERT_TRUE(receivesLiveFrames(*taking)) << "the client taking any format";
    ASSERT_TRUE(receivesLiveFrames(*other)) << "the client forcing YUY2";
    for (VideoClient* client : {forcing, taking, other}) {
        EXPECT_TRUE(client->process.isRunning()) << client->log << ": " << client->process.end()->description();
    }

    ASSERT_TRUE(chain_->application().stop(SIGTERM, 20s)) << "the application did not end";
    for (VideoClient* client : {forcing, taking, other}) {
        EXPECT_TRUE(waitForFrame(client->frames, screen(StatusScreen::Default, "the default screen"), kScreenDeadline))
            << client->log << ": once the application has gone";
    }
}

// A V4L2 program through PipeWire's V4L2 emulation: ffmpeg asking for YUYV
// at 60 frames a second. Every frame counts (no duplicated or dropped
// frames on ffmpeg's side); one frame a second is kept as a file.
class V4l2ProgramTest : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(std::system("command -v pw-v4l2 >/dev/null && command -v ffmpeg >/dev/null"), 0)
            << "pw-v4l2 or ffmpeg is missing (packages pipewire-v4l2, ffmpeg)";
    }

    struct Recording {
        std::optional<ProcessEnd> end;
        std::size_t frames = 0; // lines of the frame checksum list
        std::filesystem::path kept;
    };

    Recording record(const std::string& name, int seconds) {
        Recording recording;
        recording.kept = chain_->folder() / name;
        std::filesystem::create_directories(recording.kept);
        const auto checksums = chain_->folder() / (name + ".crc");
        SpawnedProcess::Options options;
        options.standardError = chain_->folder() / (name + ".err");
        const std::string duration = std::to_string(seconds);
        auto ffmpeg = SpawnedProcess::start(
            {"pw-v4l2", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-f", "v4l2", "-input_format",
             "yuyv422", "-video_size", "1024x768", "-framerate", "60", "-i", "/dev/video0",
             // every frame's checksum, as it came
             "-map", "0", "-t", duration, "-fps_mode", "passthrough", "-f", "framecrc", checksums.string(),
             // one raw frame a second
             "-map", "0", "-t", duration, "-fps_mode", "passthrough", "-vf", "select=not(mod(n\\,60))", "-c:v",
             "rawvideo", "-pix_fmt", "yuyv422", "-f", "image2", (recording.kept / "frame-%05d.frame").string()},
            options);
        if (!ffmpeg) return recording;
        recording.end = ffmpeg->waitForEnd(std::chrono::seconds(seconds + 30));
        std::ifstream in(checksums);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != '#') ++recording.frames;
        }
        return recording;
    }

    static const ClientFormat& yuyv() { return clientFormat("YUY2"); }
};

TEST_F(V4l2ProgramTest, FfmpegRecordsFiveSecondsOfYuyvAtSixtyFramesASecond) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");

    // The default screen: the extension's own 60 frames a second.
    const Recording idle = record("ffmpeg-default", 5);
    ASSERT_TRUE(idle.end && idle.end->exitedWith(0)) << "ffmpeg " << (idle.end ? idle.end->description() : "hung");
    // 60 frames a second, not 30 (at most about 150 in 5 s). A busy machine
    // drops some on the way to the program: with a second copy of the whole
    // chain running, it got 213-238 while the extension sent 298.
    EXPECT_GE(idle.frames, 180u) << "5 s at 60 frames a second";
    EXPECT_LE(idle.frames, 305u) << "5 s at 60 frames a second";
    ClientFrameFolder idleFrames(idle.kept, &yuyv());
    const auto kept = idleFrames.takeNewFrames();
    ASSERT_GE(kept.size(), 4u);
    for (const ClientFrame& frame : kept)
        EXPECT_TRUE(screen(StatusScreen::Default, "the default screen")(frame)) << frame.name;

    // The live pictures once the application feeds the camera.
    ASSERT_TRUE(chain_->startApplication());
    VideoClient* watcher = chain_->startClient("watcher");
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(receives(*watcher, showsTestPattern)) << "the application did not start the live pictures";
    // The watcher stays until ffmpeg is done: had it left first, the client
    // list could be empty for one of its one-second updates, and the
    // application would then stop the camera for a moment while ffmpeg
    // records.
    const Recording live = record("ffmpeg-live", 2);
    ASSERT_TRUE(chain_->stopClient(*watcher));
    ASSERT_TRUE(live.end && live.end->exitedWith(0)) << "ffmpeg " << (live.end ? live.end->description() : "hung");
    ClientFrameFolder liveFrames(live.kept, &yuyv());
    const auto liveKept = liveFrames.takeNewFrames();
    ASSERT_FALSE(liveKept.empty());
    for (const ClientFrame& frame : liveKept) EXPECT_TRUE(showsTestPattern(frame)) << frame.name;
}

TEST_F(EndToEndTest, UsbCameraStreamsAndComesBackToLiveViewAfterAnUnplug) {
    // The same chain with the camera on an emulated USB bus.
#ifdef __SANITIZE_ADDRESS__
    // The application would run under umockdev's preload library, which the
    // AddressSanitizer runtime refuses to follow; the normal build covers it.
    GTEST_SKIP() << "the emulated USB bus cannot host an AddressSanitizer build of the application";
#endif
    ASSERT_TRUE(chain_->startUsbCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    const pid_t extension = chain_->extensionPid();
    VideoClient* client = chain_->startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(receivesLiveFrames(*client));

    chain_->toggleUsbCamera();
    ASSERT_TRUE(receives(*client, screen(StatusScreen::Default, "the not-connected screen"))) << "after the unplug";
    chain_->toggleUsbCamera();
    ASSERT_TRUE(receivesLiveFrames(*client)) << "after the camera was plugged in again";
    EXPECT_GE(chain_->cameraOperations().back().connection, 2);
    expectEverythingRunning(extension, *client);
    expectCleanEnd(*client);
}

// The text a file holds, empty when it cannot be read.
std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(EndToEndTest, OneInstancePerSessionRuntimeFolder) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    ASSERT_TRUE(chain_->startApplication());
    const pid_t running = chain_->application().pid();

    // Same runtime folder: one line naming the running instance, status 0.
    auto second = chain_->startApplicationCopy("second", {"--camera", chain_->cameraEndpoint(), "--no-usb"});
    ASSERT_TRUE(second);
    const auto secondEnd = second->waitForEnd(20s);
    ASSERT_TRUE(secondEnd) << "the second instance in the same session kept running";
    EXPECT_TRUE(secondEnd->exitedWith(0)) << secondEnd->description();
    EXPECT_EQ(contentsOf(chain_->folder() / "second.err"),
              "corvane-lumeport: Corvane Lumeport is already running in this session (pid " + std::to_string(running) +
                  "); this copy ends\n");

    // Another runtime folder (another session of the same user): it runs as
    // that session's instance. Its own data folders keep it away from this
    // run's extension.
    const auto otherRuntime = chain_->folder() / "other-runtime";
    std::filesystem::create_directories(otherRuntime);
    std::filesystem::permissions(otherRuntime, std::filesystem::perms::owner_all);
    auto other = chain_->startApplicationCopy("other-session", {"--no-usb"},
                                              {"XDG_RUNTIME_DIR=" + otherRuntime.string(),
                                               "XDG_DATA_HOME=" + (chain_->folder() / "other-data").string(),
                                               "XDG_CONFIG_HOME=" + (chain_->folder() / "other-config").string()});
    ASSERT_TRUE(other);
    const auto lockFile = otherRuntime / "corvane-lumeport" / "instance.lock";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (contentsOf(lockFile) != std::to_string(other->pid()) + "\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(contentsOf(lockFile), std::to_string(other->pid()) + "\n") << "the other session's instance lock";
    EXPECT_EQ(contentsOf(chain_->folder() / "other-session.err").find("already running"), std::string::npos);
    other->stop(SIGTERM, 20s);

    EXPECT_TRUE(chain_->application().isRunning()) << "the first instance was disturbed";
}

// What may be put where the instance lock or the application's runtime
// folder should be: a copy that cannot take the lock ends at once, with
// status 1 and a message naming the file to remove, instead of running
// beside an instance it cannot see; --status answers at once too.
TEST_F(EndToEndTest, ALockOrRuntimeFolderThatCannotBeUsedRefusesTheRunAndTheStatusAnswers) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* at; // inside the session runtime folder
        void (*plant)(const fs::path& at, const fs::path& elsewhere);
        const char* said;
    };
    const auto pipe = [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
    const auto link = [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); };
    const auto folder = [](const fs::path& at, const fs::path&) { fs::create_directory(at); };
    const auto file = [](const fs::path& at, const fs::path&) { std::ofstream(at) << "x"; };
    const Case cases[] = {
        {"lock a named pipe", "corvane-lumeport/instance.lock", pipe,
         "instance.lock is not a regular file (a named pipe)"},
        {"lock a link", "corvane-lumeport/instance.lock", link, "instance.lock is a symbolic link, refused"},
        {"lock a folder", "corvane-lumeport/instance.lock", folder, "instance.lock is not a regular file (a folder)"},
        {"runtime folder a link", "corvane-lumeport", link, "corvane-lumeport is a symbolic link, refused"},
        {"runtime folder a file", "corvane-lumeport", file, "corvane-lumeport is not a folder (a file), refused"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = "planted-" + std::to_string(++round);
        const fs::path runtime = chain_->folder() / tag;
        const fs::path elsewhere = chain_->folder() / (tag + "-elsewhere");
        fs::create_directories(runtime / "corvane-lumeport");
        fs::create_directories(elsewhere);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::permissions(runtime / "corvane-lumeport", fs::perms::owner_all);
        if (std::string(c.at) == "corvane-lumeport") fs::remove(runtime / c.at);
        c.plant(runtime / c.at, elsewhere);
        const std::vector<std::string> session = {"XDG_RUNTIME_DIR=" + runtime.string()};

        auto copy = chain_->startApplicationCopy(tag, {"--no-usb"}, session);
        ASSERT_TRUE(copy);
        const auto end = copy->waitForEnd(20s);
        ASSERT_TRUE(end) << "a copy that cannot take the lock runs";
        EXPECT_TRUE(end->exitedWith(1)) << end->description();
        const std::string errors = contentsOf(chain_->folder() / (tag + ".err"));
        EXPECT_NE(errors.find("cannot make sure that no other instance runs in this session: "), std::string::npos)
            << errors;
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
        EXPECT_NE(errors.find("(remove it); this copy ends\n"), std::string::npos) << errors;

        auto query = chain_->startApplicationCopy(tag + "-status", {"--status"}, session);
        ASSERT_TRUE(query);
        const auto answered = query->waitForEnd(5s);
        ASSERT_TRUE(answered) << "--status waited";
        EXPECT_TRUE(answered->exitedWith(1)) << answered->description();
        const std::string said = contentsOf(chain_->folder() / (tag + "-status.err"));
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "something was written through the link";
    }
}

TEST_F(EndToEndTest, TheApplicationWithAPreloadedLibraryFeedsNoFrameTheGenuineOneDoes) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    VideoClient* client = chain_->startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(receives(*client, screen(StatusScreen::Default, "the default screen")));

    // The installed program, made to load a library from the build tree.
    // A sanitizer build's runtime insists on loading first; it is told not
    // to, so the preloaded library is what the extension sees, and it is
    // the library alone that is refused (the runtime lives in a system
    // folder).
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    auto preloaded = chain_->startApplicationCopy(
        "preloaded", {"--camera", chain_->cameraEndpoint(), "--no-usb"},
        {"LD_PRELOAD=" LUMEPORT_PRELOADED_LIBRARY,
         std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") + ":verify_asan_link_order=0"});
    ASSERT_TRUE(preloaded);
    ASSERT_TRUE(cameraReceives(0, {testing::kFrameEx}, kStartDeadline))
        << "the preloaded application reached live view";
    EXPECT_FALSE(waitForFrame(client->frames, showsTestPattern, 10s)) << "a camera frame reached the client";
    EXPECT_TRUE(receives(*client, screen(StatusScreen::Default, "the default screen")));
    ASSERT_TRUE(preloaded->isRunning()) << "preloaded application " << preloaded->end()->description();
    const auto preloadedEnd = preloaded->stop(SIGTERM, 20s);
    ASSERT_TRUE(preloadedEnd && preloadedEnd->exitedWith(0));

    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(receivesLiveFrames(*client)) << "from the genuine application";
    expectCleanEnd(*client);
}

// Whether the camera logged request, answered OK, at or after from.
bool logged(const std::vector<SimOperation>& operations, const std::string& request, std::size_t from = 0) {
    for (std::size_t i = from; i < operations.size(); ++i) {
        if (operations[i].request() == request && operations[i].response == "0x2001") return true;
    }
    return false;
}

TEST_F(EndToEndTest, RememberedCamerasAreUsedInTurnFollowedWithoutRestartAndReleasedWhenRemoved) {
    const std::string list = (chain_->folder() / "config" / build::kAppGroupIdentifier / "cameras.json").string();

    // Addresses that are not camera addresses are refused with a message,
    // and nothing is stored, not even the good address given with them.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--add-camera", "192.0.2.10"},
          {"--add-camera", "ptpip://bad_host"},
          {"--add-camera", "ptpip://192.0.2.10:99999"},
          {"--add-camera=ptpip://[::1"},
          {"--add-camera", "ptpip://192.0.2.10", "--add-camera", "ptpip://camera:port"},
          {"--add-camera"},
          {"--remove-camera", "http://192.0.2.10"}}) {
        SCOPED_TRACE(bad.back());
        const auto result = chain_->runApplicationCommand(bad);
        ASSERT_TRUE(result.end);
        EXPECT_TRUE(result.end->exitedWith(2)) << result.end->description();
        EXPECT_NE(result.errors.find("corvane-lumeport: "), std::string::npos) << result.errors;
        EXPECT_FALSE(std::filesystem::exists(list)) << "something was stored";
    }

    // The first camera is remembered before the application starts.
    const std::string first = chain_->startOtherCamera("Y 8 first");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(chain_->startCamera("{}"));
    const std::string second = chain_->cameraEndpoint();
    auto added = chain_->runApplicationCommand({"--add-camera", first});
    ASSERT_TRUE(added.end && added.end->exitedWith(0)) << added.errors;
    EXPECT_EQ(added.output, "remembered " + first + "\n");

    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    const pid_t extension = chain_->extensionPid();
    VideoClient* client = chain_->startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(chain_->startApplication({"--no-usb"}));
    ASSERT_TRUE(receivesLiveFrames(*client)) << "from the remembered camera";
    EXPECT_TRUE(logged(chain_->otherCameraOperations("Y 8 first"), testing::kOpenSession));

    // The second is added while the application runs: it is watched, and
    // answers, but the first stays the camera in use.
    added = chain_->runApplicationCommand({"--add-camera", second});
    ASSERT_TRUE(added.end && added.end->exitedWith(0)) << added.errors;
    ASSERT_TRUE(camerasListed({first + "  connected: Y 8 first, in use\n", second + "  connected: Y 8\n"}));
    EXPECT_FALSE(logged(chain_->cameraOperations(), testing::kOpenSession)) << "the second camera got a session";

    // The first camera goes away: the second is taken.
    const auto firstEnd = chain_->otherCamera("Y 8 first").stop(SIGTERM, 5s);
    ASSERT_TRUE(firstEnd && firstEnd->exitedWith(0));
    ASSERT_TRUE(cameraReceives(0, {testing::kOpenSession, testing::kFrameEx}, kScreenDeadline))
        << "the second camera was not taken";
    ASSERT_TRUE(receivesLiveFrames(*client)) << "from the second camera";
    ASSERT_TRUE(camerasListed({first + "  refused", second + "  connected: Y 8, in use\n"}));

    // Removed while in use: its session is closed, the not-connected screen
    // follows, and the list no longer shows it.
    const std::size_t beforeRemoval = chain_->cameraOperations().size();
    const auto removed = chain_->runApplicationCommand({"--remove-camera", second});
    ASSERT_TRUE(removed.end && removed.end->exitedWith(0)) << removed.errors;
    EXPECT_EQ(removed.output, "forgot " + second + "\n");
    EXPECT_TRUE(cameraReceives(beforeRemoval, {testing::kCloseSession}, 10s)) << "after the removal";
    EXPECT_TRUE(receives(*client, screen(StatusScreen::Default, "the not-connected screen")));
    const auto after = chain_->runApplicationCommand({"--list-cameras"});
    EXPECT_EQ(after.output.find(second), std::string::npos) << after.output;
    EXPECT_NE(after.output.find(first), std::string::npos) << after.output;
    expectEverythingRunning(extension, *client);
}

// The folder of the list goes away and comes back (moved, or removed and
// made anew by --add-camera), and a hand edit is saved half way: the running
// instance follows the list through all of it, and keeps its camera while
// the list cannot be read.
TEST_F(EndToEndTest, TheCameraListIsFollowedThroughItsFolderGoingAndComingAndThroughAHalfSavedEdit) {
    namespace fs = std::filesystem;
    const fs::path group = chain_->folder() / "config" / build::kAppGroupIdentifier;
    ASSERT_TRUE(chain_->startCamera("{}"));
    const std::string camera = chain_->cameraEndpoint();
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    VideoClient* client = chain_->startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(chain_->startApplication({"--no-usb"}));

    struct Case {
        const char* name;
        void (*goAndComeBack)(const fs::path& group);
    };
    const Case cases[] = {
        {"moved away and back",
         [](const fs::path& group) {
             fs::rename(group, group.string() + ".away");
             fs::rename(group.string() + ".away", group);
         }},
        {"removed", [](const fs::path& group) { fs::remove_all(group); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.goAndComeBack(group);
        const auto added = chain_->runApplicationCommand({"--add-camera", camera});
        ASSERT_TRUE(added.end && added.end->exitedWith(0)) << added.errors;
        ASSERT_TRUE(camerasListed({camera + "  connected: Y 8, in use"})) << "the added camera was not taken up";
        const std::size_t beforeRemoval = chain_->cameraOperations().size();
        const auto removed = chain_->runApplicationCommand({"--remove-camera", camera});
        ASSERT_TRUE(removed.end && removed.end->exitedWith(0)) << removed.errors;
        ASSERT_TRUE(cameraReceives(beforeRemoval, {testing::kCloseSession}, 10s)) << "the removed camera was kept";
    }

    const auto added = chain_->runApplicationCommand({"--add-camera", camera});
    ASSERT_TRUE(added.end && added.end->exitedWith(0)) << added.errors;
    ASSERT_TRUE(receivesLiveFrames(*client));
    const std::size_t beforeEdit = chain_->cameraOperations().size();
    std::ofstream(group / "cameras.json") << "{\"cameras\": [\"" << camera << "\", ";
    EXPECT_FALSE(cameraReceives(beforeEdit, {testing::kCloseSession}, 3s)) << "the camera in use was let go";
    std::ofstream(group / "cameras.json") << "{\"cameras\": [\"" << camera << "\"]}";
    EXPECT_TRUE(camerasListed({camera + "  connected: Y 8, in use"}));
    EXPECT_TRUE(receivesLiveFrames(*client));
    EXPECT_TRUE(chain_->application().isRunning());
}

// --add-camera and --remove-camera on a list that cannot be read whole, is
// reached through a link or is marked read-only: refused with the cause, and
// the file left as it is.
TEST_F(EndToEndTest, CameraCommandsRefuseAListTheyCannotUseAndSayWhy) {
    namespace fs = std::filesystem;
    std::string large = R"({"cameras": [)";
    for (int i = 0; i < 60000; ++i)
        large += (i ? ", \"" : "\"") + std::string("ptpip://10.0.0.1:") + std::to_string(1 + i) + "\"";
    large += "]}";
    const std::string small = R"({"cameras": ["ptpip://192.0.2.1:15740"]})";
    struct Case {
        const char* name;
        std::string text;
        enum {
            plain,
            linkedFile,
            linkedFolder
        } where;
        fs::perms mode;
        std::string said;
    };
    const auto readWrite = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"over 1 MiB", large, Case::plain, readWrite, "cameras.json is larger than 1 MiB, refused"},
        {"not JSON", R"({"cameras": ["ptpip://192.0.2.1:15740", )", Case::plain, readWrite, "is not a JSON object"},
        {"read-only", small, Case::plain, fs::perms::owner_read, "cameras.json is read-only (mode 0400), refused"},
        {"a linked file", small, Case::linkedFile, readWrite, "cameras.json is a symbolic link, refused"},
        {"a linked folder", small, Case::linkedFolder, readWrite,
         std::string(build::kAppGroupIdentifier) + " is a symbolic link, refused"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path config = chain_->folder() / ("refusing-config-" + std::to_string(++round));
        const fs::path real = config / "real";
        fs::create_directories(real);
        const fs::path group = config / build::kAppGroupIdentifier;
        if (c.where == Case::linkedFolder) {
            fs::create_directory_symlink(real, group);
        } else {
            fs::create_directory(group);
        }
        const fs::path file = c.where == Case::plain ? group / "cameras.json" : real / "cameras.json";
        std::ofstream(file) << c.text;
        fs::permissions(file, c.mode);
        if (c.where == Case::linkedFile) fs::create_symlink(file, group / "cameras.json");

        for (const std::vector<std::string>& command : {std::vector<std::string>{"--add-camera", "ptpip://192.0.2.9"},
                                                        {"--remove-camera", "ptpip://192.0.2.1"}}) {
            const std::string name = "refused-" + std::to_string(round) + command[0];
            auto process = chain_->startApplicationCopy(name, command, {"XDG_CONFIG_HOME=" + config.string()});
            ASSERT_TRUE(process);
            const auto end = process->waitForEnd(20s);
            ASSERT_TRUE(end);
            EXPECT_TRUE(end->exitedWith(1)) << end->description();
            const std::string errors = contentsOf(chain_->folder() / (name + ".err"));
            EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
            EXPECT_NE(errors.find("nothing was changed"), std::string::npos) << errors;
            EXPECT_EQ(errors.find("HOME"), std::string::npos) << errors;
        }
        EXPECT_TRUE(contentsOf(file) == c.text) << "the list was replaced";
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.mode);
    }
}

TEST_F(EndToEndTest, FirstStartWithoutADisplaySaysWhatToRunAndEndsNonZero) {
    const auto runtime = chain_->folder() / "headless-runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    auto first = chain_->startApplicationCopy("first-start", {"--no-usb"},
                                              {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=" + runtime.string()});
    ASSERT_TRUE(first);
    const auto end = first->waitForEnd(30s);
    ASSERT_TRUE(end) << "the first start without a display waits";
    EXPECT_TRUE(end->exitedWith(3)) << end->description();
    EXPECT_NE(contentsOf(chain_->folder() / "first-start.err")
                  .find("corvane-lumeport: the camera extension is not installed and there is no display for the "
                        "introduction window: run `corvane-lumeport --activate-extension`, then start it again\n"),
              std::string::npos)
        << contentsOf(chain_->folder() / "first-start.err");
}

class StatusCommandTest : public EndToEndTest {
protected:
    struct Answer {
        std::optional<ProcessEnd> end;
        std::string text;
    };
    Answer status() {
        const std::string name = "status-" + std::to_string(++queries_);
        auto query = chain_->startApplicationCopy(name, {"--status"});
        if (!query) return {};
        Answer answer{query->waitForEnd(10s), {}};
        answer.text = contentsOf(chain_->folder() / (name + ".out"));
        return answer;
    }
    // Asks until every text is in the answer (the status file is written
    // once a second); the last answer.
    Answer statusShowing(const std::vector<std::string>& texts, std::chrono::milliseconds timeout = kScreenDeadline) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Answer answer;
        do {
            answer = status();
            const bool all = std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
                return answer.text.find(text) != std::string::npos;
            });
            if (all) return answer;
            std::this_thread::sleep_for(300ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return answer;
    }
    int queries_ = 0;
};

TEST_F(StatusCommandTest, SaysWhatTheRunningInstanceDoesWithAndWithoutAClient) {
    // Too hot for the first 15 seconds of the connection.
    ASSERT_TRUE(chain_->startCamera(R"({"prohibition": [{"at_ms": 0, "value": "0x20000"},
                                                        {"at_ms": 15000, "value": 0}]})"));
    auto none = status();
    ASSERT_TRUE(none.end);
    EXPECT_TRUE(none.end->exitedWith(1)) << none.end->description();
    EXPECT_EQ(none.text, "Corvane Lumeport is not running in this session\n");

    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    ASSERT_TRUE(chain_->startApplication());
    const std::string pid = std::to_string(chain_->application().pid());
    const std::string address = chain_->cameraEndpoint().substr(std::string("ptpip://").size());

    // No client: the camera is found and its session opened; nothing is sent.
    auto idle = statusShowing({"runs as pid " + pid, "Y 8", address, "session:       established",
                               "screen:        none sent", "video clients: none", "run as detached process"});
    ASSERT_TRUE(idle.end && idle.end->exitedWith(0)) << idle.text;
    EXPECT_NE(idle.text.find("session:       established"), std::string::npos) << idle.text;
    EXPECT_NE(idle.text.find("video clients: none"), std::string::npos) << idle.text;
    EXPECT_NE(idle.text.find("extension:     1."), std::string::npos) << idle.text;

    // A client: first the screen of the hot camera, and why it shows.
    VideoClient* client = chain_->startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(receives(*client, screen(StatusScreen::HighTemperature, "the high-temperature screen")));
    auto hot = statusShowing({"screen:        high temperature screen, because the camera reports a condition that "
                              "prohibits live view: HighTemperature"});
    EXPECT_NE(hot.text.find("prohibits live view: HighTemperature"), std::string::npos) << hot.text;

    // Once it has cooled down, live frames go out at about the frame rate.
    ASSERT_TRUE(receivesLiveFrames(*client));
    auto streaming = statusShowing({"screen:        live camera frames", std::to_string(client->process.pid())});
    EXPECT_NE(streaming.text.find("screen:        live camera frames"), std::string::npos) << streaming.text;
    EXPECT_NE(streaming.text.find(std::to_string(client->process.pid()) + " "), std::string::npos) << streaming.text;
    EXPECT_NE(streaming.text.find("gst-launch-1.0"), std::string::npos) << streaming.text;
    const auto fpsAt = streaming.text.find("frames/second: ");
    ASSERT_NE(fpsAt, std::string::npos) << streaming.text;
    EXPECT_GT(std::stod(streaming.text.substr(fpsAt + 15)), 5.0) << streaming.text;

    const auto end = chain_->application().stop(SIGTERM, 20s);
    ASSERT_TRUE(end);
    auto after = status();
    ASSERT_TRUE(after.end);
    EXPECT_TRUE(after.end->exitedWith(1)) << after.text;
}

// Named pipes planted as the status file and its temporary file, before the
// start and while streaming: the application's main thread never waits on
// them, and neither does --status.
TEST_F(StatusCommandTest, PipesPlantedAsTheStatusFilesFreezeNeitherTheApplicationNorTheQuery) {
    namespace fs = std::filesystem;
    const fs::path runtime = applicationRuntimeFolder();
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ASSERT_EQ(::mkfifo((runtime / "status.json.tmp").c_str(), 0600), 0);
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    const pid_t extension = chain_->extensionPid();
    VideoClient* client = chain_->startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(receivesLiveFrames(*client)) << "with a named pipe as the temporary status file from the start";
    EXPECT_NE(statusShowing({"screen:        live camera frames"}).text.find("live camera frames"), std::string::npos);

    // Planted while the application is stopped, so that it cannot replace
    // them before --status reads.
    const pid_t application = chain_->application().pid();
    for (const char* name : {"status.json", "status.json.tmp"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::kill(application, SIGSTOP), 0);
        fs::remove(runtime / name);
        const bool planted = ::mkfifo((runtime / name).c_str(), 0600) == 0;
        const auto answer = status();
        ::kill(application, SIGCONT);
        ASSERT_TRUE(planted);
        ASSERT_TRUE(answer.end) << "--status waited";
        EXPECT_TRUE(answer.end->exitedWith(0)) << answer.end->description();
        EXPECT_NE(answer.text.find("runs as pid " + std::to_string(application)), std::string::npos) << answer.text;
        const auto fresh = statusShowing({"screen:        live camera frames"}, 10s);
        EXPECT_NE(fresh.text.find("live camera frames"), std::string::npos) << "the status is no longer written";
        ASSERT_TRUE(receivesLiveFrames(*client)) << "after the pipe as " << name;
    }
    expectEverythingRunning(extension, *client);
    expectCleanEnd(*client);
}

// A stopped extension serves nothing while its clients stay linked to it.
// --status says so, from the application and from the process's state, and
// the application kills it and starts it again: a client then gets live
// frames once more, with no stopped process left behind.
TEST_F(StatusCommandTest, AStoppedExtensionIsReportedAndRestarted) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    ASSERT_TRUE(chain_->startApplication());
    VideoClient* client = chain_->startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(receivesLiveFrames(*client));
    ASSERT_TRUE(statusShowing({"screen:        live camera frames"}).end);

    const pid_t publisher = cameraPublisher();
    const std::vector<pid_t> extension = chain_->runningExtensions();
    const auto stoppedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(stopExtension(*chain_), "");
    const std::string frozenLine = "warning:       frames are not reaching the video clients: the camera extension "
                                   "has taken none for ";
    const std::string stoppedLine = "the camera extension's process " + std::to_string(publisher) + " is stopped";
    const auto frozen = statusShowing({frozenLine, stoppedLine}, 9s);
    EXPECT_NE(frozen.text.find(frozenLine), std::string::npos) << frozen.text;
    EXPECT_NE(frozen.text.find(stoppedLine), std::string::npos) << frozen.text;

    std::string failure;
    const auto took = timeToLiveFrames(*chain_, stoppedAt, 45s, failure, nullptr, publisher);
    ASSERT_TRUE(took) << "no live frames after the stop: " << failure;
    std::cerr << "live camera frames again " << took->count() << " ms after the stop\n";
    EXPECT_TRUE(chain_->application().isRunning()) << "the application itself had to end";
    for (const pid_t pid : extension) EXPECT_FALSE(processIsAlive(pid)) << "the stopped process " << pid << " is left";
    EXPECT_EQ(stoppedAmong(chain_->runningExtensions()), std::vector<pid_t>{});
    const auto healed = statusShowing({"screen:        live camera frames"});
    EXPECT_EQ(healed.text.find("warning:"), std::string::npos) << healed.text;
}

} // namespace
} // namespace lumeport::e2e
