// Video clients forcing the sizes and rates the virtual camera offers:
// every size at every rate in every pixel format gets frames of its size at
// its rate, the screens drawn for that size and the live pictures fitted
// into it; clients of other sizes and rates at once each get their own.

#include "display/status_screen.h"
#include "e2e/client_frames.h"
#include "e2e/lumeport_chain.h"
#include "e2e/pipewire_graph.h"
#include "e2e/reference_pictures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

namespace lumeport::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartDeadline = 60s;
constexpr auto kScreenDeadline = 40s;
// The stretch of buffers each rate is measured over: 45 frames at 15 a
// second, so that one frame more or less is 2%.
constexpr std::chrono::milliseconds kRateWindow = 3s;

std::string nameOf(const ClientMode& mode) {
    std::string name = mode.name();
    for (char& c : name) {
        if (c == ' ' || c == '@') c = '-';
    }
    return "client-" + name;
}

class ClientModesTest : public ::testing::Test {
protected:
    void SetUp() override {
        requirePipeWireSession();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(std::system("gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 && command -v gst-device-monitor-1.0 "
                              ">/dev/null && command -v stdbuf >/dev/null"),
                  0)
            << "GStreamer's pipewiresrc, gst-device-monitor-1.0 or stdbuf is missing (packages gstreamer1.0-tools, "
               "gstreamer1.0-pipewire, gstreamer1.0-plugins-base-apps, coreutils)";
        chain_.emplace(ChainPrograms{LUMEPORT_APP_EXECUTABLE, LUMEPORT_CAMERA_SIM_PATH, LUMEPORT_USB_CAMERA_SIM_PATH});
        ASSERT_FALSE(chain_->folder().empty()) << "no temporary folder";
    }

    void TearDown() override {
        if (HasFailure() && chain_) std::cerr << chain_->diagnostics();
        chain_.reset();
    }

    ::testing::AssertionResult receives(VideoClient& client, const FrameCheck& check,
                                        std::chrono::milliseconds timeout = kScreenDeadline,
                                        ClientFrame* matched = nullptr) {
        auto result = waitForFrame(client.frames, check, timeout, matched, [this] { return chain_->endedProcess(); });
        if (!result) result << " (" << client.mode.name() << ")";
        return result;
    }

    // The screen drawn for the client's size.
    ::testing::AssertionResult receivesScreen(VideoClient& client, StatusScreen screen, const std::string& name) {
        const ArgbImage& drawing = screenDrawing(screen, client.mode.width, client.mode.height);
        if (drawing.pixels.empty())
            return ::testing::AssertionFailure() << "no drawing of " << name << " for " << client.mode.name();
        return receives(client, [&](const ClientFrame& frame) { return showsScreen(frame, drawing, name); });
    }

    // Live pictures fitted into the client's frames: the test pattern's
    // blocks where they belong, every steady part of the pattern as the
    // reference scaler draws it, and a later frame that has moved on.
    ::testing::AssertionResult receivesLivePictures(VideoClient& client) {
        ClientFrame first;
        if (auto seen = receives(client, showsTestPattern, kScreenDeadline, &first); !seen) return seen;
        if (client.mode.format) {
            if (auto fitted =
                    expectedLivePicture(*client.mode.format, client.mode.width, client.mode.height).matches(first);
                !fitted)
                return fitted << " (" << client.mode.name() << ")";
        }
        return receives(
            client, [&](const ClientFrame& frame) { return differentLiveFrames(first, frame); }, 10s);
    }

    std::optional<LumeportChain> chain_;
};

// One pixel format per run of the chain: each size's five rates together,
// first showing the default screen (no application), then the live
// pictures. While the live pictures go, a client of the camera's native
// mode keeps watching, so that the application keeps the camera between
// one size's clients and the next; the clients of the table then all go to
// format streams, while before they share the camera node with them.
class ClientModeTableTest : public ClientModesTest, public ::testing::WithParamInterface<ClientFormat> {
protected:
    // Starts the five rates of one size, each once the one before shows
    // what it should (clients starting at the same moment, before the camera
    // streams, would all be linked to the camera node), then measures their
    // rates while all five stream; stops them again.
    void runSize(ClientSize size, bool live) {
        std::vector<VideoClient*> clients;
        for (const int rate : kClientRates) {
            const ClientMode mode{&GetParam(), size.width, size.height, rate};
            VideoClient* client = chain_->startClient(nameOf(mode) + (live ? "-live" : "-screen"), mode);
            ASSERT_NE(client, nullptr) << mode.name();
            clients.push_back(client);
            if (live) {
                ASSERT_TRUE(receivesLivePictures(*client));
            } else {
                ASSERT_TRUE(receivesScreen(*client, StatusScreen::Default, "the default screen"));
            }
        }
        // The clients have all been streaming for a while; the window is of
        // the last buffers each one logged.
        std::this_thread::sleep_for(kRateWindow + 500ms);
        for (VideoClient* client : clients) {
            EXPECT_TRUE(receivesItsModeInOneOfTwoWindows(client->log, client->mode, kRateWindow));
            EXPECT_TRUE(client->process.isRunning()) << client->log << ": " << client->process.end()->description();
        }
        for (VideoClient* client : clients) {
            const auto end = chain_->stopClient(*client);
            EXPECT_TRUE(end && end->exitedWith(0)) << client->mode.name() << " did not end cleanly";
        }
    }
};

TEST_P(ClientModeTableTest, EverySizeAtEveryRateGetsItsFramesTheScreensAndTheLivePictures) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    for (const ClientSize size : kClientSizes) {
        SCOPED_TRACE("default screen at " + std::to_string(size.width) + "x" + std::to_string(size.height));
        runSize(size, false);
        if (HasFatalFailure()) return;
    }

    VideoClient* keeper = chain_->startClient("keeper");
    ASSERT_NE(keeper, nullptr);
    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(receives(*keeper, showsTestPattern)) << "the application did not start the live pictures";
    for (const ClientSize size : kClientSizes) {
        SCOPED_TRACE("live pictures at " + std::to_string(size.width) + "x" + std::to_string(size.height));
        runSize(size, true);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(keeper->process.isRunning()) << "the native client " << keeper->process.end()->description();
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ClientModeTableTest, ::testing::ValuesIn(kClientFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// How often "Corvane Lumeport" is among the video sources that GStreamer's
// device monitor (what video applications list) shows.
int listedCameras() {
    int count = 0;
    if (FILE* pipe = ::popen("gst-device-monitor-1.0 Video/Source 2>/dev/null", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) {
            if (std::string(line).find("name  : Corvane Lumeport") != std::string::npos) ++count;
        }
        ::pclose(pipe);
    }
    return count;
}

// Two clients of other sizes and rates than the camera's own at once: each
// gets its size, its rate and its picture, the screens as drawn for its
// size, while video applications still list one camera. Neither disturbs
// the other as it comes or goes: the other's buffers keep their rate with
// no gap across it. A third of yet another mode joins the one that stays.
TEST_F(ClientModesTest, ClientsOfOtherSizesAndRatesAtOnceEachGetTheirOwnUndisturbed) {
    // Too hot for the first ten seconds of the connection.
    ASSERT_TRUE(chain_->startCamera(R"({"prohibition": [{"at_ms": 0, "value": "0x20000"},
                                                        {"at_ms": 10000, "value": 0}]})"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    const ClientMode wide{clientFormatNamed("I420"), 1280, 720, 30};
    const ClientMode small{clientFormatNamed("YUY2"), 640, 480, 15};
    VideoClient* first = chain_->startClient("client-wide", wide);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(receivesScreen(*first, StatusScreen::Default, "the default screen"));
    // The first one's rate is measured over a window that holds the
    // second one's arrival.
    std::this_thread::sleep_for(kRateWindow / 2);
    VideoClient* second = chain_->startClient("client-small", small);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(receivesScreen(*second, StatusScreen::Default, "the default screen"));
    std::this_thread::sleep_for(kRateWindow / 2);
    EXPECT_TRUE(receivesItsMode(first->log, wide, kRateWindow)) << "while the second client joined";

    ASSERT_TRUE(chain_->startApplication());
    for (VideoClient* client : {first, second})
        ASSERT_TRUE(receivesScreen(*client, StatusScreen::HighTemperature, "the high-temperature screen"));
    for (VideoClient* client : {first, second}) ASSERT_TRUE(receivesLivePictures(*client)) << "once cooled down";
    EXPECT_EQ(listedCameras(), 1) << "video applications list the camera once";
    std::this_thread::sleep_for(kRateWindow);
    EXPECT_TRUE(receivesItsMode(first->log, wide, kRateWindow));
    EXPECT_TRUE(receivesItsMode(second->log, small, kRateWindow));

    // The second leaves and a third of another mode joins: the first goes on
    // at its rate through both.
    const auto secondEnd = chain_->stopClient(*second);
    EXPECT_TRUE(secondEnd && secondEnd->exitedWith(0)) << "the second client did not end cleanly";
    const ClientMode third{clientFormatNamed("NV12"), 640, 480, 24};
    VideoClient* joining = chain_->startClient("client-third", third);
    ASSERT_NE(joining, nullptr);
    ASSERT_TRUE(receivesLivePictures(*joining));
    std::this_thread::sleep_for(kRateWindow / 3);
    EXPECT_TRUE(receivesItsMode(first->log, wide, kRateWindow)) << "while the second left and the third joined";
    ASSERT_TRUE(receivesLivePictures(*first)) << "after the second left and the third joined";
    std::this_thread::sleep_for(kRateWindow);
    EXPECT_TRUE(receivesItsMode(joining->log, third, kRateWindow));
    EXPECT_EQ(listedCameras(), 1) << "video applications list the camera once";
    for (VideoClient* client : {first, joining})
        EXPECT_TRUE(client->process.isRunning()) << client->log << ": " << client->process.end()->description();
}

} // namespace
} // namespace lumeport::e2e
