// The camera extension on a real PipeWire session: a GStreamer client reads
// the virtual camera, the test feeder (the one program this copy of the
// extension authorizes) and outside producers write into its sink, and
// the client-list property is read back through pw-dump.

#include "common/bundle.h"
#include "common/lp_const.h"
#include "display/display_pixel_buffer_list.h"
#include "support/captured_frames.h"
#include "support/default_screen_bytes.h"
#include "support/feeder_pattern.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kDisplayPixelWidth) * kDisplayPixelHeight * 4;
const std::string kSourceNode(kSourceNodeName);
const std::string kSinkNode(kSinkNodeName);

// A child process, ended (SIGTERM, then SIGKILL) when it goes out of scope.
class Child {
public:
    // stderrFile: where the child's standard error goes (inherited when
    // empty); environment: extra NAME=value entries; ownGroup: the child
    // leads a process group of its own, and the whole group is ended.
    explicit Child(std::vector<std::string> argv, const std::string& stderrFile = {},
                   std::vector<std::string> environment = {}, bool ownGroup = false)
        : ownGroup_(ownGroup) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        std::vector<char*> env;
        for (char** entry = environ; *entry; ++entry) env.push_back(*entry);
        for (auto& entry : environment) env.push_back(entry.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (!stderrFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup_) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), ownGroup_(other.ownGroup_) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child& operator=(Child&&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the child to end by itself; its exit status, or nullopt.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    void stop() {
        if (pid_ <= 0) return;
        const pid_t group = pid_;
        kill(ownGroup_ ? -group : pid_, SIGTERM);
        if (!wait(5s)) {
            kill(ownGroup_ ? -group : pid_, SIGKILL);
            wait(5s);
        }
        // The rest of the group, which the leader does not wait for.
        if (ownGroup_) kill(-group, SIGKILL);
    }

private:
    pid_t pid_ = -1;
    bool ownGroup_ = false;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

nlohmann::json pipewireObjects() {
    std::string text;
    if (FILE* pipe = popen("pw-dump 2>/dev/null", "r")) {
        char chunk[65536];
        std::size_t read = 0;
        while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, read);
        pclose(pipe);
    }
    auto objects = nlohmann::json::parse(text, nullptr, false);
    return objects.is_array() ? objects : nlohmann::json::array();
}

std::optional<nlohmann::json> nodeProperties(const nlohmann::json& objects, const std::string& nodeName) {
    for (const auto& object : objects) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto& props = object["info"]["props"];
        if (props.is_object() && props.value("node.name", "") == nodeName) return props;
    }
    return std::nullopt;
}

std::optional<int> nodeID(const nlohmann::json& objects, const std::string& nodeName) {
    for (const auto& object : objects) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        if (object["info"]["props"].value("node.name", "") == nodeName) return object.value("id", -1);
    }
    return std::nullopt;
}

// The client list on the source node; a numeric value comes back from
// pw-dump as a number.
std::optional<std::string> clientList() {
    auto props = nodeProperties(pipewireObjects(), kSourceNode);
    if (!props || !props->contains(std::string(customSinkExtensionProperty))) return std::nullopt;
    const auto& value = (*props)[std::string(customSinkExtensionProperty)];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The links whose end ("input-node-id" or "output-node-id") is the node.
std::size_t linksAt(const std::string& nodeName, const char* end) {
    const auto objects = pipewireObjects();
    const auto node = nodeID(objects, nodeName);
    if (!node) return 0;
    return static_cast<std::size_t>(std::count_if(objects.begin(), objects.end(), [&](const nlohmann::json& object) {
        return object.value("type", "") == "PipeWire:Interface:Link" && object["info"].value(end, -1) == *node;
    }));
}

std::size_t linksInto(const std::string& nodeName) { return linksAt(nodeName, "input-node-id"); }
std::size_t linksOutOf(const std::string& nodeName) { return linksAt(nodeName, "output-node-id"); }

fs::path testExtensionPath() { return Bundle::current().path() / "bin" / "lumeport-camera-extension-for-tests"; }

bool sessionReachable() { return std::system("pw-cli info 0 >/dev/null 2>&1") == 0; }

using test::FrameKind;

class VirtualCameraPipeWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sessionReachable()) {
            if (std::getenv("LUMEPORT_REQUIRE_PIPEWIRE")) FAIL() << "no PipeWire session is reachable";
            GTEST_SKIP() << "no PipeWire session is reachable";
        }
        captureDir = fs::temp_directory_path() / ("lumeport-capture-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(captureDir);
        fs::create_directories(captureDir);
        defaultScreen = expectedDefaultScreen(LUMEPORT_EXTENSION_BUNDLE_DIR);
        ASSERT_EQ(defaultScreen.size(), kFrameBytes);
        extensionLog = captureDir.string() + ".extension.log";
        extension.emplace(std::vector<std::string>{testExtensionPath().string()}, extensionLog.string());
        ASSERT_GT(extension->pid(), 0);
        ASSERT_TRUE(eventually([] {
            const auto objects = pipewireObjects();
            return nodeID(objects, kSourceNode) && nodeID(objects, kSinkNode);
        })) << "the extension did not publish its nodes";
    }
    void TearDown() override {
        extension.reset();
        if (HasFailure() && !extensionLog.empty()) std::cerr << "extension log:\n" << extensionText();
        if (!captureDir.empty()) fs::remove_all(captureDir);
        if (!extensionLog.empty()) fs::remove(extensionLog);
    }
    std::string extensionText() const {
        std::ifstream in(extensionLog);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // A GStreamer client reading the virtual camera, keeping 10 frames a
    // second as files.
    Child startCapture() {
        return Child({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + kSourceNode, "!",
                      "video/x-raw,format=ARGB", "!", "videorate", "drop-only=true", "max-rate=10", "!",
                      "multifilesink", "location=" + (captureDir / "frame-%05d.raw").string(), "sync=false"});
    }
    Child startFeeder(double seconds) {
        return Child({LUMEPORT_TEST_FEEDER_PATH, kSinkNode, "--seconds", std::to_string(seconds)});
    }

    std::vector<FrameKind> capturedFrames() const {
        return test::capturedFrameKinds(captureDir, kFrameBytes, defaultScreen, pattern);
    }
    std::size_t capturedCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(captureDir), fs::directory_iterator()));
    }

    // The kinds of the frames the client kept from the index first on.
    std::vector<FrameKind> framesFrom(std::size_t first) const {
        auto frames = capturedFrames();
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(first, frames.size())));
        return frames;
    }
    // The genuine feeder, started now, reaches the client.
    void expectTheFeederStillFeeds() {
        const std::size_t before = capturedCount();
        Child feeder = startFeeder(30.0);
        EXPECT_TRUE(eventually([&] {
            const auto frames = framesFrom(before);
            return std::count(frames.begin(), frames.end(), FrameKind::Pattern) >= 5;
        })) << "the genuine feeder did not reach the client";
    }

    fs::path captureDir;
    fs::path extensionLog;
    std::vector<std::uint8_t> defaultScreen;
    const std::vector<std::uint8_t> pattern = feederPattern();
    std::optional<Child> extension;
};

TEST_F(VirtualCameraPipeWireTest, ClientReceivesTheDefaultScreenPixelForPixel) {
    Child capture = startCapture();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= 4; })) << "no frames reached the GStreamer client";
    capture.stop();
    const auto frames = capturedFrames();
    ASSERT_FALSE(frames.empty());
    for (auto kind : frames) EXPECT_EQ(kind, FrameKind::DefaultScreen);
}

TEST_F(VirtualCameraPipeWireTest, AuthorizedFeederReplacesTheDefaultScreenUntilItStops) {
    Child capture = startCapture();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= 3; }));
    {
        Child feeder = startFeeder(2.0);
        ASSERT_TRUE(feeder.wait(15s).has_value()) << "the feeder did not finish";
    }
    const std::size_t afterFeeder = capturedCount();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= afterFeeder + 5; }));
    capture.stop();

    const auto frames = capturedFrames();
    // default screen ..., pattern ..., default screen ...: nothing else, in
    // that order (one frame at each change may be either).
    const auto firstPattern = std::find(frames.begin(), frames.end(), FrameKind::Pattern);
    ASSERT_NE(firstPattern, frames.end()) << "no fed frame reached the client";
    const auto lastPattern = std::find(frames.rbegin(), frames.rend(), FrameKind::Pattern).base();
    EXPECT_GE(std::count(firstPattern, lastPattern, FrameKind::Pattern), 10) << "about two seconds of fed frames";
    EXPECT_TRUE(std::all_of(frames.begin(), firstPattern, [](auto k) { return k == FrameKind::DefaultScreen; }));
    EXPECT_TRUE(std::all_of(firstPattern, lastPattern, [](auto k) { return k == FrameKind::Pattern; }));
    ASSERT_NE(lastPattern, frames.end()) << "the default screen did not come back";
    EXPECT_TRUE(std::all_of(lastPattern, frames.end(), [](auto k) { return k == FrameKind::DefaultScreen; }));
    EXPECT_EQ(std::count(frames.begin(), frames.end(), FrameKind::Other), 0);
}

// A client slower than the feeder queues every buffer the source has and
// gives them back later, while the fed frames keep coming: the source must
// take them back and go on sending, not stall until the feeder stops.
TEST_F(VirtualCameraPipeWireTest, ClientHoldingEverySourceBufferKeepsGettingFedFrames) {
    Child capture({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + kSourceNode, "!",
                   "video/x-raw,format=ARGB", "!", "queue", "max-size-buffers=0", "max-size-bytes=0",
                   "max-size-time=0", "!", "identity", "sleep-time=50000", "!", "videorate", "drop-only=true",
                   "max-rate=10", "!", "multifilesink", "location=" + (captureDir / "frame-%05d.raw").string(),
                   "sync=false"});
    ASSERT_TRUE(eventually([&] { return capturedCount() >= 2; }));
    {
        Child feeder = startFeeder(4.0);
        ASSERT_TRUE(feeder.wait(15s).has_value()) << "the feeder did not finish";
    }
    capture.stop();
    const auto frames = capturedFrames();
    // Four seconds at the client's 20 frames a second, kept at most 10 a
    // second: a stalled source lets through only the frames of the buffers
    // it had.
    EXPECT_GE(std::count(frames.begin(), frames.end(), FrameKind::Pattern), 20)
        << "the fed frames stopped reaching the slow client";
}

TEST_F(VirtualCameraPipeWireTest, ProducerFromAnyOtherExecutableNeverReachesTheClient) {
    Child capture = startCapture();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= 2; }));
    // Another program, and the authorized program run from another place.
    Child outsider({"gst-launch-1.0", "-q", "videotestsrc", "pattern=smpte", "!",
                    "video/x-raw,format=ARGB,width=1024,height=768,framerate=60/1", "!", "pipewiresink",
                    "target-object=" + kSinkNode});
    const fs::path movedFeeder = captureDir.parent_path() / ("lumeport-moved-feeder-" + std::to_string(getpid()));
    fs::copy_file(LUMEPORT_TEST_FEEDER_PATH, movedFeeder, fs::copy_options::overwrite_existing);
    Child moved({movedFeeder.string(), kSinkNode, "--seconds", "30"}, "/dev/null");
    const std::size_t before = capturedCount();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= before + 15; }));
    EXPECT_EQ(linksInto(kSinkNode), 0u) << "the refused links stay removed";
    capture.stop();
    moved.stop();
    fs::remove(movedFeeder);
    for (auto kind : capturedFrames()) EXPECT_EQ(kind, FrameKind::DefaultScreen);
}

TEST_F(VirtualCameraPipeWireTest, ClientListNamesTheLinkedClientsWhileTheyRun) {
    EXPECT_TRUE(eventually([] { return clientList() == std::string(); })) << "empty while nobody is linked";
    std::optional<Child> capture(startCapture());
    std::optional<Child> feeder(startFeeder(30.0));
    const std::string both = std::to_string(capture->pid()) + "," + std::to_string(feeder->pid());
    const std::string bothReversed = std::to_string(feeder->pid()) + "," + std::to_string(capture->pid());
    EXPECT_TRUE(eventually([&] {
        auto list = clientList();
        return list == both || list == bothReversed;
    })) << "last seen: "
        << clientList().value_or("(none)");

    feeder.reset();
    EXPECT_TRUE(eventually([&] { return clientList() == std::to_string(capture->pid()); }))
        << "last seen: " << clientList().value_or("(none)");
    capture.reset();
    EXPECT_TRUE(eventually([] { return clientList() == std::string(); }))
        << "last seen: " << clientList().value_or("(none)");
}

// Beside the camera node the extension publishes format streams for clients
// of other formats; video applications must still list one camera, and a
// client the session manager links to such a stream counts as a client of
// the camera.
TEST_F(VirtualCameraPipeWireTest, FormatStreamsAreNoCamerasAndTheirClientsAreListed) {
    const auto videoSources = [] {
        std::vector<std::string> descriptions;
        for (const auto& object : pipewireObjects()) {
            if (object.value("type", "") != "PipeWire:Interface:Node") continue;
            const auto& props = object["info"]["props"];
            if (props.is_object() && props.value("media.class", "") == "Video/Source") {
                descriptions.push_back(props.value("node.description", ""));
            }
        }
        return descriptions;
    };
    const std::string formatStream = kSourceNode + ".format-1";
    ASSERT_TRUE(eventually([&] { return nodeID(pipewireObjects(), formatStream).has_value(); }))
        << "no format stream";
    const auto formatStreamLinks = [&] {
        std::size_t links = 0;
        // Eight: the most format streams a camera publishes.
        for (int number = 1; number <= 8; ++number) links += linksOutOf(kSourceNode + ".format-" + std::to_string(number));
        return links;
    };
    EXPECT_EQ(videoSources(), std::vector<std::string>{"Corvane Lumeport"});

    std::optional<Child> capture(startCapture());
    ASSERT_TRUE(eventually([&] { return capturedCount() >= 2; })) << "no frames reached the ARGB client";
    const fs::path yuy2Frames = captureDir.string() + "-yuy2";
    fs::remove_all(yuy2Frames);
    fs::create_directories(yuy2Frames);
    std::optional<Child> yuy2Client(std::in_place,
                                    std::vector<std::string>{"gst-launch-1.0", "-q", "pipewiresrc",
                                                             "target-object=" + kSourceNode, "!",
                                                             "video/x-raw,format=YUY2", "!", "videorate",
                                                             "drop-only=true", "max-rate=10", "!", "multifilesink",
                                                             "location=" + (yuy2Frames / "frame-%05d.raw").string()});
    EXPECT_TRUE(eventually([&] { return formatStreamLinks() == 1; })) << "the YUY2 client is not linked to a format stream";
    const auto yuy2Count = [&] { return std::distance(fs::directory_iterator(yuy2Frames), fs::directory_iterator()); };
    EXPECT_TRUE(eventually([&] { return yuy2Count() >= 3; })) << "no frames reached the YUY2 client";
    for (const auto& entry : fs::directory_iterator(yuy2Frames)) {
        const auto size = fs::file_size(entry.path());
        EXPECT_TRUE(size == 0 || size == kFrameBytes / 2) << entry.path() << " holds " << size << " bytes";
    }
    const std::string both = std::to_string(capture->pid()) + "," + std::to_string(yuy2Client->pid());
    EXPECT_TRUE(eventually([&] { return clientList() == both; })) << "last seen: " << clientList().value_or("(none)");
    EXPECT_EQ(videoSources(), std::vector<std::string>{"Corvane Lumeport"});

    capture.reset();
    EXPECT_TRUE(eventually([&] { return clientList() == std::to_string(yuy2Client->pid()); }))
        << "the YUY2 client keeps the camera started; last seen: " << clientList().value_or("(none)");
    const auto alone = yuy2Count();
    EXPECT_TRUE(eventually([&] { return yuy2Count() >= alone + 5; })) << "frames stopped with the camera node idle";
    yuy2Client.reset();
    EXPECT_TRUE(eventually([] { return clientList() == std::string(); }))
        << "last seen: " << clientList().value_or("(none)");
    fs::remove_all(yuy2Frames);
}

// A program connects to PipeWire and forks; the parent replaces itself with
// the feeder, so the connection's recorded process runs the authorized
// program, while the child keeps the connection and feeds its own pictures
// over it. Kept open across the exec, the feeder holds it too. The feeder
// sends nothing itself here: the extension does not survive two producers
// feeding its sink at once for long (a fault of its own).
TEST_F(VirtualCameraPipeWireTest, AConnectionKeptByAForkOfTheFeederFeedsNoFrame) {
    Child capture = startCapture();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= 2; }));
    for (const char* mode : {"--fork-exec", "--fork-exec-keeping"}) {
        SCOPED_TRACE(mode);
        const std::size_t before = capturedCount();
        Child attack({LUMEPORT_TEST_FOREIGN_FEEDER_PATH, kSinkNode, "--seconds", "30", mode, LUMEPORT_TEST_FEEDER_PATH,
                      kSinkNode, "--seconds", "30", "--idle"},
                     "/dev/null", {}, true);
        ASSERT_TRUE(eventually([&] { return capturedCount() >= before + 40; }));
        const auto frames = framesFrom(before);
        EXPECT_EQ(std::count(frames.begin(), frames.end(), FrameKind::Other), 0) << "foreign frames reached the client";
        attack.stop();
    }
    expectTheFeederStillFeeds();
    EXPECT_NE(extensionText().find("recorded under"), std::string::npos) << "the refusal says why";
}

// Whether unshare can make namespaces of this kind here (a user namespace
// needs no privilege where the kernel allows it; a mount namespace alone
// needs root).
bool unshareWorks(const std::string& flags) {
    return std::system(("unshare " + flags + " true >/dev/null 2>&1").c_str()) == 0;
}

// Another program bound over the feeder's file in a mount namespace of its
// own: /proc/PID/exe then reads the feeder's path.
TEST_F(VirtualCameraPipeWireTest, AnotherProgramBoundOverTheFeederInItsOwnMountNamespaceFeedsNoFrame) {
    Child capture = startCapture();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= 2; }));
    int attacks = 0;
    for (const char* flags : {"-m", "-rm"}) {
        SCOPED_TRACE(flags);
        if (!unshareWorks(flags)) continue;
        ++attacks;
        const std::size_t before = capturedCount();
        Child attack({"unshare", flags, "sh", "-c", "mount --bind \"$0\" \"$1\" && exec \"$1\" \"$2\" --seconds 30",
                      LUMEPORT_TEST_FOREIGN_FEEDER_PATH, LUMEPORT_TEST_FEEDER_PATH, kSinkNode},
                     "/dev/null", {}, true);
        ASSERT_TRUE(eventually([&] { return capturedCount() >= before + 40; }));
        const auto frames = framesFrom(before);
        EXPECT_EQ(std::count(frames.begin(), frames.end(), FrameKind::Other), 0) << "foreign frames reached the client";
        attack.stop();
    }
    if (attacks == 0) GTEST_SKIP() << "unshare can make no mount namespace here";
    expectTheFeederStillFeeds();
    EXPECT_NE(extensionText().find("namespace"), std::string::npos) << "the refusal says why";
}

// The feeder itself, with a library preloaded from a folder bound over a
// trusted folder in its own mount namespace: the path it maps the library
// from reads as trusted.
TEST_F(VirtualCameraPipeWireTest, ALibraryBoundOverATrustedFolderInItsOwnMountNamespaceFeedsNoFrame) {
    if (!unshareWorks("-m")) GTEST_SKIP() << "unshare -m needs root";
    std::vector<fs::path> folders;
    if (fs::is_directory("/usr/local/lib")) folders.emplace_back("/usr/local/lib");
    for (const char* inside : {"/usr/lib/systemd", "/usr/lib/apt", "/usr/lib/locale"}) {
        if (fs::is_directory(inside)) {
            folders.emplace_back(inside);
            break;
        }
    }
    ASSERT_FALSE(folders.empty());
    const fs::path hooks = captureDir.string() + "-hooks";
    fs::create_directories(hooks);
    fs::copy_file(LUMEPORT_PRELOADED_LIBRARY, hooks / "libhook.so", fs::copy_options::overwrite_existing);
    // A sanitizer build's runtime would insist on loading first.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") + ":verify_asan_link_order=0";

    Child capture = startCapture();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= 2; }));
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string());
        const std::size_t before = capturedCount();
        Child attack({"unshare", "-m", "sh", "-c",
                      "mount --bind \"$0\" \"$1\" && LD_PRELOAD=\"$1/libhook.so\" exec \"$2\" \"$3\" --seconds 30",
                      hooks.string(), folder.string(), LUMEPORT_TEST_FEEDER_PATH, kSinkNode},
                     "/dev/null", {asan}, true);
        ASSERT_TRUE(eventually([&] { return capturedCount() >= before + 40; }));
        const auto frames = framesFrom(before);
        EXPECT_EQ(std::count(frames.begin(), frames.end(), FrameKind::Pattern), 0)
            << "frames of the feeder running the bound library reached the client";
        attack.stop();
    }
    fs::remove_all(hooks);
    expectTheFeederStillFeeds();
}

// The file descriptors of another process that are sockets, duplicated into
// this one (pidfd_getfd, as a debugger could); empty when not allowed.
std::vector<int> takeSocketsOf(pid_t pid) {
    std::vector<int> taken;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return taken;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError).string().rfind("socket:", 0) != 0) continue;
        const int fd = static_cast<int>(
            ::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename().string()), 0));
        if (fd >= 0) taken.push_back(fd);
    }
    ::close(pidfd);
    return taken;
}

// The check is repeated while a link lives: once the feeder's connection
// is held by another process as well, its link ends.
TEST_F(VirtualCameraPipeWireTest, TheFeedersLinkEndsOnceAnotherProcessHoldsItsConnection) {
    Child capture = startCapture();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= 2; }));
    const std::size_t before = capturedCount();
    Child feeder = startFeeder(30.0);
    ASSERT_TRUE(eventually([&] {
        const auto frames = framesFrom(before);
        return std::count(frames.begin(), frames.end(), FrameKind::Pattern) >= 5;
    })) << "the feeder did not reach the client";

    const std::vector<int> taken = takeSocketsOf(feeder.pid());
    if (taken.empty()) GTEST_SKIP() << "this process may not take another's file descriptors";
    std::this_thread::sleep_for(4s);
    const std::size_t later = capturedCount();
    ASSERT_TRUE(eventually([&] { return capturedCount() >= later + 20; }));
    const auto frames = framesFrom(later);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), FrameKind::Pattern), 0) << "the link still feeds";
    EXPECT_NE(extensionText().find("also held by"), std::string::npos) << "the end says why";
    for (int fd : taken) ::close(fd);
}

// The process serving the camera: the extension supervises itself, and
// the serving process is its child (a new one after a restart).
pid_t servingProcess(pid_t supervisor) {
    std::ifstream children("/proc/" + std::to_string(supervisor) + "/task/" + std::to_string(supervisor) +
                           "/children");
    pid_t child = -1;
    return children >> child ? child : supervisor;
}

std::size_t openDescriptors(pid_t pid) {
    std::error_code error;
    fs::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0 : static_cast<std::size_t>(std::distance(entries, fs::directory_iterator()));
}

// A burst of hundreds of video clients arriving at once and leaving at
// once, round after round: each time what the camera held for the burst's
// clients must be given back within moments, and the camera must serve new
// clients again. A burst can break the camera's connection to the server
// (its node put in error, or descriptors it never gets back while the node
// stays listed); the camera then restarts itself, so the serving process
// may be a new one. The session manager takes its time over a burst's
// clients (and a client whose camera restarted under it may wait for a new
// link): new clients come one after another until one has a frame.
TEST_F(VirtualCameraPipeWireTest, GivesBackWhatABurstOfClientsHeldAndServesNewClientsAgain) {
    const std::size_t descriptorsBefore = openDescriptors(servingProcess(extension->pid()));
    ASSERT_GT(descriptorsBefore, 0u);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("burst " + std::to_string(round));
        {
            Child burst({LUMEPORT_CAPTURE_STORM_PATH, kSourceNode, "--streams", "500", "--seconds", "4"}, "/dev/null");
            ASSERT_TRUE(burst.wait(60s).has_value()) << "the burst's clients did not end";
        }
        // A few more than before: a restarted camera's connection may still
        // be settling.
        std::size_t descriptors = 0;
        EXPECT_TRUE(eventually(
            [&] {
                descriptors = openDescriptors(servingProcess(extension->pid()));
                return descriptors > 0 && descriptors <= descriptorsBefore + 8;
            },
            5s))
            << descriptors << " descriptors open, " << descriptorsBefore << " before the bursts";
        // Each client ends with 0 once its one stream has a frame. The wait
        // is the session manager's: it works through the burst's clients
        // first, for many seconds on a busy machine.
        bool served = false;
        const auto deadline = std::chrono::steady_clock::now() + 40s;
        while (!served && std::chrono::steady_clock::now() < deadline) {
            Child next({LUMEPORT_CAPTURE_STORM_PATH, kSourceNode, "--streams", "1", "--seconds", "10"}, "/dev/null");
            served = next.wait(15s) == 0;
        }
        ASSERT_TRUE(served) << "no new client had a frame within 40 seconds of the burst";
    }
}

TEST(VirtualCameraWithoutPipeWireTest, EndsWithFailureAndTheReasonWhenNoServerAnswers) {
    const fs::path log = fs::temp_directory_path() / ("lumeport-no-server-" + std::to_string(getpid()) + ".log");
    // The bare process: a supervisor would start it again and again.
    Child extension({testExtensionPath().string()}, log.string(),
                    {"PIPEWIRE_REMOTE=lumeport-no-such-server", "LUMEPORT_SUPERVISOR=none"});
    const auto status = extension.wait(20s);
    ASSERT_TRUE(status.has_value()) << "the extension kept running without PipeWire";
    EXPECT_NE(*status, 0);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Failed to add device: cannot connect to PipeWire"), std::string::npos) << text;
    fs::remove(log);
}

} // namespace
} // namespace lumeport
