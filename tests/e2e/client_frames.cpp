#include "e2e/client_frames.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

namespace lumeport::e2e {

namespace {

using namespace std::chrono_literals;

// "frame-00042.frame" -> 42; -1 for other names.
long frameIndex(const std::string& name) {
    long index = -1;
    int consumed = 0;
    if (std::sscanf(name.c_str(), "frame-%ld.frame%n", &index, &consumed) == 1 &&
        consumed == static_cast<int>(name.size()))
        return index;
    return -1;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(size + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool near(ClientFrame::Rgb actual, ClientFrame::Rgb expected, int tolerance) {
    return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance;
}

std::string describe(const char* what, int x, int y, ClientFrame::Rgb actual) {
    char text[160];
    std::snprintf(text, sizeof text, "%s at (%d, %d) is (%d, %d, %d)", what, x, y, actual.r, actual.g, actual.b);
    return text;
}

} // namespace

ClientFrame::Rgb ClientFrame::at(int x, int y) const {
    if (format) return colourAt(*format, bytes, x, y);
    const std::size_t offset = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4;
    return {bytes[offset], bytes[offset + 1], bytes[offset + 2]};
}

std::vector<ClientFrame> ClientFrameFolder::takeNewFrames() {
    std::map<long, std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const long index = frameIndex(entry.path().filename().string());
        if (index >= nextIndex_) files.emplace(index, entry.path());
    }
    std::vector<ClientFrame> frames;
    for (auto it = files.begin(); it != files.end(); ++it) {
        const bool newest = std::next(it) == files.end();
        const std::size_t size = format_ ? format_->frameBytes : ClientFrame::kSize;
        auto bytes = readWholeFile(it->second, size);
        const bool complete = bytes && bytes->size() == size;
        // The client writes one file after the other: only the newest can
        // still be growing. An older short file (or one already deleted) is
        // passed over.
        if (!complete && newest) break;
        nextIndex_ = it->first + 1;
        if (!complete) continue;
        frames.push_back(ClientFrame{it->second.filename().string(), std::move(*bytes), format_});
        ++framesSeen_;
    }
    return frames;
}

::testing::AssertionResult waitForFrame(ClientFrameFolder& folder, const FrameCheck& check,
                                        std::chrono::milliseconds timeout, ClientFrame* matched,
                                        const std::function<std::string()>& giveUp) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string lastMismatch = "no frame arrived";
    do {
        for (auto& frame : folder.takeNewFrames()) {
            const auto result = check(frame);
            if (result) {
                if (matched) *matched = std::move(frame);
                return ::testing::AssertionSuccess();
            }
            lastMismatch = frame.name + ": " + result.message();
        }
        if (giveUp) {
            if (const std::string reason = giveUp(); !reason.empty())
                return ::testing::AssertionFailure() << "gave up waiting: " << reason << "; the last frame: "
                                                     << lastMismatch;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << "after " << timeout.count() << " ms and " << folder.framesSeen()
                                         << " frames in " << folder.path() << ", the last one: " << lastMismatch;
}

::testing::AssertionResult showsTestPattern(const ClientFrame& frame) {
    constexpr int w = ClientFrame::kWidth;
    constexpr int h = ClientFrame::kHeight;
    struct Probe {
        const char* what;
        int x, y;
        ClientFrame::Rgb colour;
    };
    const Probe probes[] = {
        {"red block", w / 16, h / 16, {255, 0, 0}},
        {"green block", 15 * w / 16, h / 16, {0, 255, 0}},
        {"blue block", w / 16, 15 * h / 16, {0, 0, 255}},
        {"white block", 15 * w / 16, 15 * h / 16, {255, 255, 255}},
        {"grey background", w / 2, 15 * h / 16, {128, 128, 128}},
        {"grey background", w / 4, h / 8 + 8, {128, 128, 128}},
    };
    for (const Probe& probe : probes) {
        const auto actual = frame.at(probe.x, probe.y);
        if (!near(actual, probe.colour, 40))
            return ::testing::AssertionFailure() << "not the test pattern: "
                                                 << describe(probe.what, probe.x, probe.y, actual);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult showsScreen(const ClientFrame& frame, const PixelBuffer& screen, const std::string& name) {
    if (screen.width() != ClientFrame::kWidth || screen.height() != ClientFrame::kHeight)
        return ::testing::AssertionFailure() << name << " is " << screen.width() << "x" << screen.height();
    if (frame.format) {
        // Rounding moves a sample by a step or two; another screen differs
        // in thousands of samples.
        std::size_t first = 0;
        const std::size_t off = bytesOff(frame.bytes, referenceFrame(*frame.format, screen), 3, &first);
        if (off > frame.bytes.size() / 1000)
            return ::testing::AssertionFailure() << "not " << name << " in " << frame.format->name << ": " << off
                                                 << " bytes differ by more than 3, the first at offset " << first;
        return ::testing::AssertionSuccess();
    }
    std::size_t differing = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < ClientFrame::kHeight; ++y) {
        for (int x = 0; x < ClientFrame::kWidth; ++x) {
            const std::uint32_t argb = screen.pixel(x, y);
            const ClientFrame::Rgb expected{static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                                            static_cast<int>(argb & 0xFF)};
            if (!near(frame.at(x, y), expected, 8)) {
                if (differing++ == 0) firstX = x, firstY = y;
            }
        }
    }
    // A handful of rounded pixels is tolerated; another screen differs in
    // thousands (its icon, its accent line and its text).
    constexpr std::size_t kTolerated = ClientFrame::kWidth * ClientFrame::kHeight / 1000;
    if (differing > kTolerated)
        return ::testing::AssertionFailure() << "not " << name << ": " << differing << " pixels differ, the first "
                                             << describe("one", firstX, firstY, frame.at(firstX, firstY));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult differentLiveFrames(const ClientFrame& earlier, const ClientFrame& later) {
    for (const ClientFrame* frame : {&earlier, &later}) {
        if (auto pattern = showsTestPattern(*frame); !pattern) return pattern;
    }
    // The frame counter sits centred near the top, the moving bar across the
    // middle rows: both change from one camera frame to the next.
    std::size_t changed = 0;
    for (int y = 16; y < ClientFrame::kHeight * 3 / 4; y += 2) {
        for (int x = 0; x < ClientFrame::kWidth; x += 2) {
            if (!near(earlier.at(x, y), later.at(x, y), 64)) ++changed;
        }
    }
    if (changed < 50)
        return ::testing::AssertionFailure() << later.name << " repeats " << earlier.name << " (" << changed
                                             << " sampled pixels changed)";
    return ::testing::AssertionSuccess();
}

} // namespace lumeport::e2e
