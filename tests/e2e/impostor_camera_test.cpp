// Another process publishing a video source under the virtual camera's node
// name and description: a client that asks for the camera by name gets the
// camera's frames and none of the impostors', one that came before the
// camera and one that came after the client, and "corvane-lumeport --status" names the
// impostors.

#include "e2e/client_frames.h"
#include "e2e/lumeport_chain.h"
#include "e2e/pipewire_graph.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

namespace lumeport::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartDeadline = 60s;
constexpr auto kFrameDeadline = 40s;
// Each frame of the README's client, shrunk to this many pixels a side.
constexpr int kProbeSide = 4;

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The impostor's picture: every pixel magenta, which no screen of the
// camera and no frame of its test pattern is.
bool isImpostorPicture(const ClientFrame& frame) {
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const Rgb pixel = frame.at(x, y);
            if (pixel.r < 200 || pixel.g > 60 || pixel.b < 200) return false;
        }
    }
    return true;
}

class ImpostorCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        requirePipeWireSession();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(std::system("gst-inspect-1.0 pipewiresink >/dev/null 2>&1"), 0)
            << "GStreamer's PipeWire elements are missing (packages gstreamer1.0-tools, gstreamer1.0-pipewire)";
        chain_.emplace(ChainPrograms{LUMEPORT_APP_EXECUTABLE, LUMEPORT_CAMERA_SIM_PATH, LUMEPORT_USB_CAMERA_SIM_PATH});
        ASSERT_FALSE(chain_->folder().empty()) << "no temporary folder";
    }

    void TearDown() override {
        if (HasFailure() && chain_) std::cerr << chain_->diagnostics();
        for (auto& process : processes_) process.stop(SIGINT, 5s);
        chain_.reset();
    }

    SpawnedProcess* start(const std::string& name, const std::vector<std::string>& argv) {
        SpawnedProcess::Options options;
        options.standardOutput = chain_->folder() / (name + ".out");
        options.standardError = chain_->folder() / (name + ".err");
        auto process = SpawnedProcess::start(argv, options);
        if (!process) return nullptr;
        processes_.push_back(std::move(*process));
        return &processes_.back();
    }

    // A video source of another process named and described as the
    // camera, at the camera's own size, showing magenta; once its node is
    // on PipeWire.
    SpawnedProcess* startImpostor(const std::string& name) {
        SpawnedProcess* impostor = start(
            name, {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=solid-color",
                   "foreground-color=0xffff00ff", "!", "video/x-raw,format=RGBA,width=1024,height=768,framerate=30/1",
                   "!", "pipewiresink", "mode=provide",
                   "stream-properties=\"props,media.class=Video/Source,node.name=corvane-lumeport-source,"
                   "node.description=\\\"Corvane Lumeport\\\"\""});
        if (!impostor) return nullptr;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!nodeSerialPublishedBy(impostor->pid(), "corvane-lumeport-source")) {
            if (std::chrono::steady_clock::now() > deadline || !impostor->isRunning()) return nullptr;
            std::this_thread::sleep_for(50ms);
        }
        return impostor;
    }

    // The README's client, "pipewiresrc target-object=corvane-lumeport-source",
    // keeping five whole frames a second and every frame shrunk to a probe.
    SpawnedProcess* startClient() {
        std::filesystem::create_directories(chain_->folder() / "frames");
        std::filesystem::create_directories(chain_->folder() / "probes");
        const auto location = [this](const char* folder) {
            return "location=" + (chain_->folder() / folder / "frame-%05d.frame").string();
        };
        const std::string probe = std::to_string(kProbeSide);
        const std::string probeCaps = "video/x-raw,format=RGBA,width=" + probe + ",height=" + probe;
        std::vector<std::string> argv = {
            "gst-launch-1.0", "-q", "pipewiresrc", "target-object=corvane-lumeport-source", "!", "tee", "name=split"};
        // Whole frames, five a second.
        argv.insert(argv.end(), {"!", "queue", "!", "videorate", "drop-only=true", "max-rate=5", "!", "videoconvert",
                                 "!", "video/x-raw,format=RGBA,width=1024,height=768", "!", "multifilesink",
                                 location("frames"), "max-files=40"});
        // Every frame as a probe.
        argv.insert(argv.end(), {"split.", "!", "queue", "!", "videoscale", "!", "videoconvert", "!", probeCaps, "!",
                                 "multifilesink", location("probes")});
        return start("client", argv);
    }

    // The impostor's pictures among the probes written since the last call.
    int impostorProbes() {
        int count = 0;
        for (const auto& frame : probes_.takeNewFrames()) count += isImpostorPicture(frame) ? 1 : 0;
        return count;
    }

    std::string status() {
        const std::string name = "status-" + std::to_string(++queries_);
        auto query = chain_->startApplicationCopy(name, {"--status"});
        if (!query) return {};
        query->waitForEnd(10s);
        return contentsOf(chain_->folder() / (name + ".out"));
    }

    std::optional<LumeportChain> chain_;
    // A deque: the processes started stay where they are.
    std::deque<SpawnedProcess> processes_;
    ClientFrameFolder probes_{{}, ClientMode{nullptr, kProbeSide, kProbeSide}};
    int queries_ = 0;
};

TEST_F(ImpostorCameraTest, ClientAskingForTheCameraByNameGetsOnlyItsFramesAndTheStatusNamesTheImpostors) {
    // The first impostor is there before the camera's node, the second
    // comes once the client runs.
    ASSERT_TRUE(chain_->startCamera("{}"));
    SpawnedProcess* before = startImpostor("impostor-before");
    ASSERT_NE(before, nullptr) << "the impostor's node did not appear";
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    ASSERT_TRUE(chain_->startApplication());

    SpawnedProcess* client = startClient();
    ASSERT_NE(client, nullptr);
    probes_ = ClientFrameFolder(chain_->folder() / "probes", ClientMode{nullptr, kProbeSide, kProbeSide});
    ClientFrameFolder frames(chain_->folder() / "frames");
    EXPECT_TRUE(waitForFrame(frames, showsTestPattern, kFrameDeadline, nullptr, [this] {
        return chain_->endedProcess();
    })) << "the camera's live pictures";
    int seenImpostor = impostorProbes();
    const int probesBefore = probes_.framesSeen();

    SpawnedProcess* after = startImpostor("impostor-after");
    ASSERT_NE(after, nullptr) << "the second impostor's node did not appear";
    // Both impostors run beside the camera for a while: the client stays.
    std::this_thread::sleep_for(2s);
    seenImpostor += impostorProbes();
    EXPECT_EQ(seenImpostor, 0) << "of " << probes_.framesSeen() << " frames, the impostors'";
    EXPECT_GT(probes_.framesSeen(), probesBefore + 30) << "the client's frames stopped after the second impostor came";
    EXPECT_TRUE(waitForFrame(frames, showsTestPattern, 5s)) << "the camera's live pictures after the second impostor";
    EXPECT_TRUE(client->isRunning());

    // The status names both impostors: node, process and program.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string text;
    const auto names = [&text](pid_t pid) {
        const std::regex line("impostor: +node [0-9]+ \"corvane-lumeport-source\" \\(\"Corvane Lumeport\"\\) of pid " +
                              std::to_string(pid) + " [^ ]*/gst-launch-1.0 ");
        return std::regex_search(text, line);
    };
    do {
        text = status();
        if (names(before->pid()) && names(after->pid())) break;
        std::this_thread::sleep_for(500ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(names(before->pid()) && names(after->pid())) << text;
}

} // namespace
} // namespace lumeport::e2e
