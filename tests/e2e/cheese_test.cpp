// A desktop camera application as the video client: Cheese, GNOME's camera
// program, on an X server of its own (Xvfb, Mesa's software GL), finds the
// virtual camera among the video sources, opens it and shows its live
// pictures; a screenshot of its window shows the test pattern, and a later
// one shows it moving. Cheese takes only cameras that offer 30 frames a
// second or fewer.
//
// Cheese 43 with Debian 12's GStreamer 1.22 crashes (SIGSEGV in its video
// conversion, reading a frame past its end while it sets up its viewfinder
// the second time, within a second of its start) in many of its starts,
// whichever PipeWire camera it opens: a GStreamer test source published
// with pipewiresink makes it crash too, in one or two of six starts; this
// camera, which gives it the sixteen buffers it asks for, in up to two of
// seven. A start that crashes so before it shows a picture is tried again,
// in a home folder of its own. Opt-in (LUMEPORT_CHEESE_TEST=1): it needs
// Cheese and an X server, which CI installs.

#include "e2e/client_frames.h"
#include "e2e/lumeport_chain.h"
#include "e2e/pipewire_graph.h"
#include "e2e/reference_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace lumeport::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;
// The crash above took up to eleven starts in a row on one machine while
// the camera gave four buffers, up to three since it gives sixteen.
constexpr int kCheeseStarts = 20;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pixels of one colour on a screenshot: where they lie and how many.
struct ColourPatch {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    long count = 0;

    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    // Nearly every pixel of its bounding box has the colour: one block, not
    // scattered pixels.
    bool solid() const { return count > 0 && count * 10 >= 8L * width() * height(); }
};

bool near(std::uint32_t argb, std::uint32_t rgb, int tolerance) {
    for (const int shift : {16, 8, 0}) {
        if (std::abs(static_cast<int>((argb >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > tolerance)
            return false;
    }
    return true;
}

ColourPatch patchOf(const ArgbImage& shot, std::uint32_t rgb) {
    ColourPatch patch;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (!near(shot.pixel(x, y), rgb, 48)) continue;
            patch.left = std::min(patch.left, x), patch.right = std::max(patch.right, x);
            patch.top = std::min(patch.top, y), patch.bottom = std::max(patch.bottom, y);
            ++patch.count;
        }
    }
    return patch;
}

// Where the test pattern's picture lies on the screenshot: its red, green
// and blue corner blocks, solid and as large as each other, green at red's
// rows seven block widths to the right, blue at red's columns seven block
// heights down, mid grey beside and below the red block.
struct PatternOnScreen {
    FrameRect picture;
};

::testing::AssertionResult showsThePattern(const ArgbImage& shot, PatternOnScreen* found = nullptr) {
    const ColourPatch red = patchOf(shot, 0xFF0000), green = patchOf(shot, 0x00FF00), blue = patchOf(shot, 0x0000FF);
    const auto describe = [](const char* name, const ColourPatch& patch) {
        std::ostringstream text;
        text << name << " ";
        if (patch.count == 0) {
            text << "nowhere";
        } else {
            text << patch.width() << "x" << patch.height() << " at (" << patch.left << ", " << patch.top << "), "
                 << patch.count << " pixels";
        }
        return text.str();
    };
    const std::string seen = describe("red", red) + "; " + describe("green", green) + "; " + describe("blue", blue);
    for (const ColourPatch* patch : {&red, &green, &blue}) {
        if (!patch->solid() || patch->width() < 16 || patch->height() < 12)
            return ::testing::AssertionFailure() << "no test pattern on the screen: " << seen;
    }
    const auto close = [](double a, double b, double tolerance) { return std::abs(a - b) <= tolerance; };
    const double blockWidth = red.width(), blockHeight = red.height();
    const bool shaped = close(green.width(), blockWidth, 3) && close(blue.height(), blockHeight, 3) &&
                        close(green.top, red.top, 3) && close(blue.left, red.left, 3) &&
                        close(green.left - red.left, 7 * blockWidth, blockWidth * 0.1 + 2) &&
                        close(blue.top - red.top, 7 * blockHeight, blockHeight * 0.1 + 2);
    const bool grey =
        near(shot.pixel(red.right + static_cast<int>(blockWidth), red.top + red.height() / 2), 0x808080, 40) &&
        near(shot.pixel(red.left + red.width() / 2, red.bottom + static_cast<int>(blockHeight)), 0x808080, 40);
    if (!shaped || !grey)
        return ::testing::AssertionFailure() << "the blocks are not laid out as the test pattern's: " << seen;
    if (found) *found = {FrameRect{red.left, red.top, green.right - red.left + 1, blue.bottom - red.top + 1}};
    return ::testing::AssertionSuccess() << seen;
}

class CheeseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("LUMEPORT_CHEESE_TEST"))
            GTEST_SKIP() << "set LUMEPORT_CHEESE_TEST=1 to run Cheese (it crashes by itself in many of its starts, "
                            "and is started again until it shows a picture)";
        requirePipeWireSession();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(std::system("command -v cheese >/dev/null && command -v Xvfb >/dev/null && "
                              "gst-inspect-1.0 ximagesrc >/dev/null 2>&1"),
                  0)
            << "Cheese, Xvfb or GStreamer's ximagesrc is missing (packages cheese, xvfb, gstreamer1.0-plugins-good)";
        chain_.emplace(ChainPrograms{LUMEPORT_APP_EXECUTABLE, LUMEPORT_CAMERA_SIM_PATH});
        ASSERT_FALSE(chain_->folder().empty()) << "no temporary folder";
    }

    void TearDown() override {
        if (cheese_) cheese_->stop(SIGTERM, 10s);
        if (HasFailure() && chain_) {
            std::cerr << chain_->diagnostics();
            for (const auto& log : {cheeseLog_, chain_->folder() / "xvfb.err"}) {
                std::istringstream lines(contentsOf(log));
                std::vector<std::string> kept;
                for (std::string line; std::getline(lines, line);) kept.push_back(line.substr(0, 300));
                std::cerr << "--- " << log.filename().string() << " (last lines)\n";
                for (std::size_t i = kept.size() > 30 ? kept.size() - 30 : 0; i < kept.size(); ++i)
                    std::cerr << "    " << kept[i] << "\n";
            }
        }
        cheese_.reset();
        xvfb_.reset();
        chain_.reset();
    }

    // An X server of its own; it writes the display it took once it listens.
    bool startXServer() {
        SpawnedProcess::Options options;
        options.standardOutput = chain_->folder() / "xvfb.display";
        options.standardError = chain_->folder() / "xvfb.err";
        xvfb_ = SpawnedProcess::start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                       std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"},
                                      options);
        if (!xvfb_) return false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline && xvfb_->isRunning()) {
            std::string number = contentsOf(chain_->folder() / "xvfb.display");
            if (!number.empty() && number.back() == '\n') {
                display_ = ":" + number.substr(0, number.size() - 1);
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Cheese on that display, start number start, with its settings in
    // memory and its files in a folder of the run folder; its output goes to
    // cheese-N.out and cheese-N.err. It logs the formats it takes of each
    // camera.
    bool startCheese(int start) {
        const auto home = chain_->folder() / ("cheese-home-" + std::to_string(start));
        std::filesystem::create_directories(home);
        SpawnedProcess::Options options;
        cheeseLog_ = chain_->folder() / ("cheese-" + std::to_string(start) + ".err");
        options.standardOutput = chain_->folder() / ("cheese-" + std::to_string(start) + ".out");
        options.standardError = cheeseLog_;
        options.environment = {"DISPLAY=" + display_,
                               "GSETTINGS_BACKEND=memory",
                               "LIBGL_ALWAYS_SOFTWARE=1",
                               "NO_AT_BRIDGE=1",
                               "HOME=" + home.string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "XDG_CACHE_HOME=" + (home / "cache").string(),
                               "XDG_DATA_HOME=" + (home / "data").string(),
                               "GST_DEBUG=cheese-camera-device:4",
                               "GST_DEBUG_NO_COLOR=1"};
        cheese_ = SpawnedProcess::start({"cheese"}, options);
        startedAt_ = std::chrono::steady_clock::now();
        return cheese_.has_value();
    }

    // Starts Cheese until a screenshot passes check, again after each start
    // that crashed early as described above.
    ::testing::AssertionResult cheeseShows(const std::function<::testing::AssertionResult(const ArgbImage&)>& check,
                                           ArgbImage* shot) {
        ::testing::AssertionResult seen = ::testing::AssertionFailure() << "Cheese was not started";
        for (int start = 1; start <= kCheeseStarts; ++start) {
            if (!startCheese(start)) return ::testing::AssertionFailure() << "cheese could not be started";
            seen = screenShows(check, shot);
            const bool crashedEarly = !seen && !cheese_->isRunning() && cheese_->end()->signal == SIGSEGV &&
                                      std::chrono::steady_clock::now() - startedAt_ < 10s;
            if (!crashedEarly) break;
            ++earlyCrashes_;
        }
        if (earlyCrashes_ > 0) std::cerr << "Cheese crashed at " << earlyCrashes_ << " of its starts\n";
        return seen;
    }

    // The whole screen, read through the X server.
    std::optional<ArgbImage> screenshot() {
        const auto file = chain_->folder() / "screenshot.bgra";
        std::filesystem::remove(file);
        SpawnedProcess::Options options;
        options.standardError = chain_->folder() / "screenshot.err";
        auto grab = SpawnedProcess::start({"gst-launch-1.0", "-q", "ximagesrc", "display-name=" + display_,
                                           "use-damage=false", "num-buffers=1", "!", "videoconvert", "!",
                                           "video/x-raw,format=BGRA", "!", "filesink", "location=" + file.string()},
                                          options);
        if (!grab || !grab->waitForEnd(20s)) return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        ArgbImage shot{kScreenWidth, kScreenHeight,
                       std::vector<std::uint32_t>(static_cast<std::size_t>(kScreenWidth) * kScreenHeight)};
        in.read(reinterpret_cast<char*>(shot.pixels.data()), static_cast<std::streamsize>(shot.pixels.size() * 4));
        if (in.gcount() != static_cast<std::streamsize>(shot.pixels.size() * 4)) return std::nullopt;
        return shot;
    }

    // Takes screenshots until one passes check; the last one in shot.
    ::testing::AssertionResult screenShows(const std::function<::testing::AssertionResult(const ArgbImage&)>& check,
                                           ArgbImage* shot) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        std::string last = "no screenshot could be taken";
        do {
            if (auto taken = screenshot()) {
                *shot = std::move(*taken);
                if (auto result = check(*shot))
                    return result;
                else
                    last = result.message();
            }
            if (!cheese_->isRunning())
                return ::testing::AssertionFailure() << "Cheese " << cheese_->end()->description() << "; " << last;
            if (const std::string ended = chain_->endedProcess(); !ended.empty())
                return ::testing::AssertionFailure() << ended << "; " << last;
            std::this_thread::sleep_for(500ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << "after " << kDeadline.count() << " s: " << last;
    }

    std::optional<LumeportChain> chain_;
    std::optional<SpawnedProcess> xvfb_;
    std::optional<SpawnedProcess> cheese_;
    std::filesystem::path cheeseLog_;
    std::chrono::steady_clock::time_point startedAt_;
    int earlyCrashes_ = 0;
    std::string display_;
};

TEST_F(CheeseTest, FindsTheCameraAndShowsItsLivePictures) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kDeadline), "");
    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(startXServer()) << "Xvfb did not start: " << contentsOf(chain_->folder() / "xvfb.err");

    ArgbImage first;
    PatternOnScreen pattern;
    ASSERT_TRUE(cheeseShows([&](const ArgbImage& shot) { return showsThePattern(shot, &pattern); }, &first));
    // The camera's sizes, each at 30 frames a second (Cheese's highest
    // rate), are the formats Cheese took, and Cheese reads the camera.
    // Without a rate of 30 or lower it would say "No device found".
    const std::string log = contentsOf(cheeseLog_);
    EXPECT_EQ(log.find("No device found"), std::string::npos) << "Cheese took no camera";
    for (const char* format : {"1024x768 framerate 30/1", "1280x720 framerate 30/1", "640x480 framerate 30/1"})
        EXPECT_NE(log.find(std::string("cheese_camera_device_add_format: ") + format), std::string::npos)
            << "Cheese did not take the camera's " << format;
    EXPECT_TRUE(nodeLinkedToProcess("corvane-lumeport-source", cheese_->pid())) << "Cheese reads another node";

    // Live: the moving bar and the frame counter change the picture.
    const auto moved = [&](const ArgbImage& shot) {
        if (auto still = showsThePattern(shot); !still) return still;
        long changed = 0;
        for (int y = pattern.picture.y; y < pattern.picture.y + pattern.picture.height; ++y) {
            for (int x = pattern.picture.x; x < pattern.picture.x + pattern.picture.width; ++x) {
                if (!near(shot.pixel(x, y), first.pixel(x, y) & 0xFFFFFF, 64)) ++changed;
            }
        }
        if (changed < 50) return ::testing::AssertionFailure() << "the picture stands still (" << changed << " pixels)";
        return ::testing::AssertionSuccess();
    };
    ArgbImage later;
    EXPECT_TRUE(screenShows(moved, &later));
    EXPECT_TRUE(cheese_->isRunning()) << "Cheese " << cheese_->end()->description();
}

} // namespace
} // namespace lumeport::e2e
