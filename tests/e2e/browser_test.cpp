// Real browsers as the video application: headless Chromium and Firefox
// with their PipeWire camera on, reaching the virtual camera through the
// camera portal (tests/e2e/browser-desktop.sh), open a page that draws the
// camera to a canvas and reports its pixels. Opt-in
// (LUMEPORT_BROWSER_TEST=1): it grants camera access to programs outside a
// sandbox in the user's permission store.

#include "display/display_pixel_buffer_list.h"
#include "display/display_size.h"
#include "e2e/client_frames.h"
#include "e2e/lumeport_chain.h"
#include "e2e/pipewire_graph.h"
#include "e2e/reference_pictures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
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
constexpr int kGridStep = 8;

// What the page has reported on the browser's console.
struct PageReport {
    std::optional<std::vector<std::string>> cameras;
    std::optional<std::string> error;
    std::optional<ClientFrame> frame; // the newest, every 8th pixel filled in blocks
    int frames = 0;
    // The size of the camera's frames the browser chose (the canvas is
    // 1024 x 768 whatever it is).
    int width = 0;
    int height = 0;
};

std::string base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    int bits = 0, value = 0;
    for (const char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) continue;
        value = (value << 6) | static_cast<int>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return bytes;
}

// The report's JSON. Chromium logs `... "LUMEPORT kind {json}", source: ...`,
// Firefox `console.log: "LUMEPORT kind {json with \" for "}"`.
std::optional<nlohmann::json> reportOf(const std::string& line, const std::string& kind) {
    const std::string marker = "LUMEPORT " + kind + " ";
    const auto start = line.find(marker);
    if (start == std::string::npos) return std::nullopt;
    auto end = line.rfind("\", source:");
    if (end == std::string::npos || end < start) end = line.rfind('"');
    if (end == std::string::npos || end < start) return std::nullopt;
    std::string text = line.substr(start + marker.size(), end - start - marker.size());
    for (std::size_t at = text.find("\\\""); at != std::string::npos; at = text.find("\\\"", at + 1)) text.erase(at, 1);
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

// The grid as a full frame: each sampled pixel fills its 8 x 8 block.
std::optional<ClientFrame> frameOfGrid(const std::string& grid, int count) {
    constexpr int columns = ClientFrame::kWidth / kGridStep, rows = ClientFrame::kHeight / kGridStep;
    if (grid.size() != static_cast<std::size_t>(columns * rows * 3)) return std::nullopt;
    ClientFrame frame{"page frame " + std::to_string(count), std::vector<std::uint8_t>(ClientFrame::kSize)};
    for (int y = 0; y < ClientFrame::kHeight; ++y) {
        for (int x = 0; x < ClientFrame::kWidth; ++x) {
            const std::size_t sample = (static_cast<std::size_t>(y / kGridStep) * columns + x / kGridStep) * 3;
            const std::size_t pixel = (static_cast<std::size_t>(y) * ClientFrame::kWidth + x) * 4;
            for (int c = 0; c < 3; ++c) frame.bytes[pixel + c] = static_cast<std::uint8_t>(grid[sample + c]);
            frame.bytes[pixel + 3] = 0xFF;
        }
    }
    return frame;
}

// Chromium logs the console on standard error, Firefox on standard output.
PageReport readReport(const std::vector<std::filesystem::path>& logs) {
    PageReport report;
    std::vector<std::string> lines;
    for (const auto& log : logs) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    }
    for (const std::string& line : lines) {
        if (auto cameras = reportOf(line, "devices")) {
            report.cameras = cameras->get<std::vector<std::string>>();
        } else if (auto error = reportOf(line, "error")) {
            report.error = error->dump();
        } else if (auto frame = reportOf(line, "frame")) {
            ++report.frames;
            const int width = frame->value("width", 0), height = frame->value("height", 0);
            if (std::none_of(std::begin(kClientSizes), std::end(kClientSizes), [&](const ClientSize& size) {
                    return size.width == width && size.height == height;
                })) {
                report.error = "the page sees frames of " + frame->dump().substr(0, 40);
                continue;
            }
            report.width = width;
            report.height = height;
            if (auto filled = frameOfGrid(base64Decode(frame->value("grid", "")), report.frames))
                report.frame = std::move(filled);
        }
    }
    return report;
}

// The screen's colour at (x, y) of the 1024 x 768 canvas it is drawn to,
// interpolated between its pixels as the browser's drawing does.
std::array<double, 3> canvasColour(const ArgbImage& screen, int x, int y) {
    const double sx = std::clamp((x + 0.5) * screen.width / ClientFrame::kWidth - 0.5, 0.0, screen.width - 1.0);
    const double sy = std::clamp((y + 0.5) * screen.height / ClientFrame::kHeight - 0.5, 0.0, screen.height - 1.0);
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const int x1 = std::min(x0 + 1, screen.width - 1), y1 = std::min(y0 + 1, screen.height - 1);
    const double fx = sx - x0, fy = sy - y0;
    std::array<double, 3> colour{};
    for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const auto at = [&](int px, int py) { return static_cast<double>((screen.pixel(px, py) >> shift) & 0xFF); };
        colour[c] = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    }
    return colour;
}

// The sampled pixels show the screen as drawn for the frame size the
// browser chose: nearly all within the browser's rounding of its colours.
::testing::AssertionResult gridShowsScreen(const ClientFrame& frame, const ArgbImage& screen,
                                           const std::string& name) {
    if (screen.width == 0) return ::testing::AssertionFailure() << "no drawing of " << name << " for that size";
    int differing = 0, samples = 0;
    for (int y = 0; y < ClientFrame::kHeight; y += kGridStep) {
        for (int x = 0; x < ClientFrame::kWidth; x += kGridStep) {
            ++samples;
            const auto expected = canvasColour(screen, x, y);
            const auto actual = frame.at(x, y);
            if (std::abs(actual.r - expected[0]) > 16 || std::abs(actual.g - expected[1]) > 16 ||
                std::abs(actual.b - expected[2]) > 16)
                ++differing;
        }
    }
    if (differing > samples / 50)
        return ::testing::AssertionFailure()
               << "not " << name << ": " << differing << " of " << samples << " sampled pixels differ";
    return ::testing::AssertionSuccess();
}

// A browser and how to start it headless on the page with its PipeWire
// camera on and the site's camera permission granted.
struct Browser {
    const char* name;
    const char* program;
};

const Browser kBrowsers[] = {{"Chromium", "chromium"}, {"Firefox", "firefox-esr"}};

void PrintTo(const Browser& browser, std::ostream* out) { *out << browser.name; }

class BrowserTest : public ::testing::TestWithParam<Browser> {
protected:
    void SetUp() override {
        if (!std::getenv("LUMEPORT_BROWSER_TEST"))
            GTEST_SKIP() << "set LUMEPORT_BROWSER_TEST=1 to run the browser (it grants camera access in the "
                            "user's permission store)";
        if (!pipewireSessionReachable())
            FAIL() << "no PipeWire session answers (run under tests/support/pipewire-session.sh)";
        ASSERT_EQ(std::system((std::string("command -v ") + GetParam().program + " >/dev/null").c_str()), 0)
            << GetParam().program << " is missing (scripts/deps/browser.txt)";
        chain_.emplace(ChainPrograms{LUMEPORT_APP_EXECUTABLE, LUMEPORT_CAMERA_SIM_PATH});
        ASSERT_FALSE(chain_->folder().empty()) << "no temporary folder";
    }
    void TearDown() override {
        if (browser_) browser_->stop(SIGTERM, 20s);
        if (HasFailure() && chain_) {
            std::cerr << chain_->diagnostics() << "--- browser console (last lines)\n";
            std::vector<std::string> lines;
            for (const auto& log : console()) {
                std::ifstream in(log);
                for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, 300));
            }
            for (std::size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i)
                std::cerr << lines[i] << "\n";
        }
        browser_.reset();
        chain_.reset();
    }

    std::vector<std::filesystem::path> console() const {
        return {chain_->folder() / "browser.out", chain_->folder() / "browser.err"};
    }

    std::vector<std::string> browserCommand() const {
        const std::string page = std::string("file://") + LUMEPORT_BROWSER_PAGE;
        const auto profile = chain_->folder() / "browser-profile";
        if (std::string(GetParam().name) == "Chromium") {
            return {"chromium",
                    "--headless",
                    "--no-sandbox",
                    "--no-first-run",
                    "--use-fake-ui-for-media-stream",
                    "--enable-features=WebRtcPipeWireCamera",
                    "--user-data-dir=" + profile.string(),
                    "--enable-logging=stderr",
                    "--v=0",
                    page};
        }
        std::filesystem::create_directories(profile);
        std::ofstream prefs(profile / "user.js");
        for (const char* pref :
             {"\"media.webrtc.camera.allow-pipewire\", true", "\"media.navigator.permission.disabled\", true",
              "\"devtools.console.stdout.content\", true", "\"browser.shell.checkDefaultBrowser\", false",
              "\"datareporting.policy.dataSubmissionEnabled\", false"})
            prefs << "user_pref(" << pref << ");\n";
        return {GetParam().program, "--headless", "--no-remote", "--profile", profile.string(), page};
    }

    bool startBrowser() {
        SpawnedProcess::Options options;
        options.standardOutput = console()[0];
        options.standardError = console()[1];
        std::vector<std::string> argv = browserCommand();
        argv.insert(argv.begin(), LUMEPORT_BROWSER_DESKTOP);
        browser_ = SpawnedProcess::start(argv, options);
        return browser_.has_value();
    }

    // Waits until the page's newest frame passes check, giving up early when
    // a process of the chain has ended (unless the application may have).
    ::testing::AssertionResult pageShows(const FrameCheck& check, bool applicationMayHaveEnded = false) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        std::string last = "no frame was reported";
        do {
            const PageReport report = readReport(console());
            if (report.error) return ::testing::AssertionFailure() << "the page reports " << *report.error;
            if (report.frame) {
                pageWidth_ = report.width;
                pageHeight_ = report.height;
                const auto result = check(*report.frame);
                if (result) return result;
                last = report.frame->name + ": " + result.message();
            }
            if (const std::string ended = applicationMayHaveEnded ? std::string() : chain_->endedProcess();
                !ended.empty())
                return ::testing::AssertionFailure() << ended << "; the last frame: " << last;
            if (!browser_->isRunning()) return ::testing::AssertionFailure() << "the browser ended; " << last;
            std::this_thread::sleep_for(250ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << "after " << kDeadline.count() << " s: " << last;
    }

    std::optional<LumeportChain> chain_;
    std::optional<SpawnedProcess> browser_;
    // The frame size of the page's newest frame, while a check runs.
    int pageWidth_ = 0;
    int pageHeight_ = 0;
};

TEST_P(BrowserTest, PageListsTheCameraAndShowsTheLivePicturesThenTheDefaultScreen) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kDeadline), "");
    ASSERT_TRUE(startBrowser());

    // At the size the browser asks for by itself (browsers ask for 640 x
    // 480 unless the page says otherwise), drawn for it.
    const auto showsDefault = [&](const ClientFrame& frame) {
        return gridShowsScreen(frame, screenDrawing(StatusScreen::Default, pageWidth_, pageHeight_),
                               "the default screen at " + std::to_string(pageWidth_) + "x" +
                                   std::to_string(pageHeight_));
    };
    ASSERT_TRUE(pageShows(showsDefault)) << "before the application runs";
    const PageReport report = readReport(console());
    ASSERT_TRUE(report.cameras);
    EXPECT_NE(std::find(report.cameras->begin(), report.cameras->end(), "Corvane Lumeport"), report.cameras->end())
        << "the page lists " << nlohmann::json(*report.cameras).dump();

    ASSERT_TRUE(chain_->startApplication());
    ASSERT_TRUE(pageShows(showsTestPattern)) << "the live pictures";

    const auto applicationEnd = chain_->application().stop(SIGTERM, 20s);
    ASSERT_TRUE(applicationEnd && applicationEnd->exitedWith(0)) << "the application did not end cleanly";
    EXPECT_TRUE(pageShows(showsDefault, true)) << "after the application stopped";
}

INSTANTIATE_TEST_SUITE_P(EveryBrowser, BrowserTest, ::testing::ValuesIn(kBrowsers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumeport::e2e
