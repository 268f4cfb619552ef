/*
 * Judges what a video client received, from the frame files it writes and from its GStreamer log.
 * waitForFrame polls a ClientFrameFolder, which remembers how far it has read, and hands each
 * complete frame to a check until one passes. The checks range from a few probed colours
 * (showsTestPattern) through a comparison with a known screen (showsScreen) to a byte-by-byte
 * range test that leaves out the moving parts (ExpectedLivePicture). For the log, receivedBuffers
 * extracts caps, sizes and timestamps, measureRate turns the timestamps into a rate, and
 * receivesItsMode compares both with the mode asked for. Expected pictures are costly to build and
 * stay cached until the program ends.
 */
#include "e2e/client_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

namespace lumeport::e2e {

namespace {

using namespace std::chrono_literals;

// "frame-00042.frame" -> 42; -1 for other names.
long frameIndex(const std::string& name) {
    // %n stores how many characters were read and is not counted in sscanf's result. It stays 0
    // when ".frame" does not follow the number, and falls short of the name's length when
    // something comes after it, so "frame-00042.frame.tmp" gives -1.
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
    // Asks for one byte more than a frame has, so that a file that is too long shows as a wrong
    // size instead of passing for a complete one.
    std::vector<std::uint8_t> bytes(size + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short file makes read() fail, yet gcount() still tells how many bytes arrived; the caller
    // compares that size.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Each channel is held to the tolerance by itself, and a difference equal to it still passes.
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

ClientFrame::Rgb ClientFrame::at(int x, int y) const { return colourAt(frames(), bytes, width, height, x, y); }

// Returns the complete frames that arrived since the last call, in index order, and moves
// nextIndex_ past them so that each is handed out once.
std::vector<ClientFrame> ClientFrameFolder::takeNewFrames() {
    // Directory entries come in no set order; the map sorts them by index, which also makes the
    // last entry the newest.
    std::map<long, std::filesystem::path> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const long index = frameIndex(entry.path().filename().string());
        if (index >= nextIndex_) files.emplace(index, entry.path());
    }
    std::vector<ClientFrame> frames;
    for (auto it = files.begin(); it != files.end(); ++it) {
        const bool newest = std::next(it) == files.end();
        const std::size_t size = mode_.frameBytes();
        auto bytes = readWholeFile(it->second, size);
        const bool complete = bytes && bytes->size() == size;
        // The client writes one file after the other: only the newest can
        // still be growing. An older short file (or one already deleted) is
        // passed over.
        if (!complete && newest) break;
        // Moves on before the skip below, so a passed-over file is not tried again, while the
        // break above leaves the index alone and the newest file is read afresh next time. With 7
        // complete, 8 short and 9 still growing, the call returns 7 and leaves nextIndex_ at 9.
        nextIndex_ = it->first + 1;
        if (!complete) continue;
        frames.push_back(
            ClientFrame{it->second.filename().string(), std::move(*bytes), mode_.format, mode_.width, mode_.height});
        ++framesSeen_;
    }
    return frames;
}

::testing::AssertionResult waitForFrame(ClientFrameFolder& folder, const FrameCheck& check,
                                        std::chrono::milliseconds timeout, ClientFrame* matched,
                                        const std::function<std::string()>& giveUp) {
    // The steady clock keeps the deadline unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string lastMismatch = "no frame arrived";
    // The test comes last, so the folder is looked at once even when the timeout is 0.
    do {
        // The whole batch is already taken from the folder: frames after the matching one are
        // dropped, and a later wait starts with files newer than this batch.
        for (auto& frame : folder.takeNewFrames()) {
            const auto result = check(frame);
            if (result) {
                if (matched) *matched = std::move(frame);
                return ::testing::AssertionSuccess();
            }
            lastMismatch = frame.name + ": " + result.message();
        }
        // Asked after the new frames have been checked, so a matching frame that is already there
        // wins over a reason to stop.
        if (giveUp) {
            if (const std::string reason = giveUp(); !reason.empty())
                return ::testing::AssertionFailure()
                       << "gave up waiting: " << reason << "; the last frame: " << lastMismatch;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << "after " << timeout.count() << " ms and " << folder.framesSeen()
                                         << " frames in " << folder.path() << ", the last one: " << lastMismatch;
}

::testing::AssertionResult showsTestPattern(const ClientFrame& frame) {
    // The probes are placed relative to the picture inside the frame, so they hit the same parts
    // of the pattern at any frame size.
    const FrameRect picture = fittedPictureRect(kNativeWidth, kNativeHeight, frame.width, frame.height);
    const int x0 = picture.x, y0 = picture.y, w = picture.width, h = picture.height;
    struct Probe {
        const char* what;
        int x, y;
        ClientFrame::Rgb colour;
    };
    std::vector<Probe> probes = {
        {"red block", x0 + w / 16, y0 + h / 16, {255, 0, 0}},
        {"green block", x0 + 15 * w / 16, y0 + h / 16, {0, 255, 0}},
        {"blue block", x0 + w / 16, y0 + 15 * h / 16, {0, 0, 255}},
        {"white block", x0 + 15 * w / 16, y0 + 15 * h / 16, {255, 255, 255}},
        {"grey background", x0 + w / 2, y0 + 15 * h / 16, {128, 128, 128}},
        {"grey background", x0 + w / 4, y0 + h / 8 + h / 96, {128, 128, 128}},
    };
    // The bars beside (or above and below) a picture of another shape.
    if (picture.x > 0) {
        // Each probe sits halfway across its bar: for a picture 960 wide at x 160 in a frame of
        // 1280, they are at x 80 and (160 + 960 + 1280) / 2 = 1200.
        probes.push_back({"black bar", picture.x / 2, frame.height / 2, {0, 0, 0}});
        probes.push_back({"black bar", (picture.x + picture.width + frame.width) / 2, frame.height / 2, {0, 0, 0}});
    }
    if (picture.y > 0) {
        probes.push_back({"black bar", frame.width / 2, picture.y / 2, {0, 0, 0}});
        probes.push_back({"black bar", frame.width / 2, (picture.y + picture.height + frame.height) / 2, {0, 0, 0}});
    }
    for (const Probe& probe : probes) {
        const auto actual = frame.at(probe.x, probe.y);
        // 40 leaves room for scaling and colour conversion, yet keeps the grey of 128 well apart
        // from black and white.
        if (!near(actual, probe.colour, 40))
            return ::testing::AssertionFailure()
                   << "not the test pattern: " << describe(probe.what, probe.x, probe.y, actual);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult showsScreen(const ClientFrame& frame, const PixelBuffer& screen, const std::string& name) {
    return showsScreen(frame, argbImageOf(screen), name);
}

::testing::AssertionResult showsScreen(const ClientFrame& frame, const ArgbImage& screen, const std::string& name) {
    // Has to come first: the comparisons below use the same coordinates for both pictures.
    if (screen.width != frame.width || screen.height != frame.height)
        return ::testing::AssertionFailure() << name << " is " << screen.width << "x" << screen.height << ", the frame "
                                             << frame.width << "x" << frame.height;
    // A forced format is compared byte by byte in that format, which also shows swapped bytes or a
    // wrong matrix. Frames the client converted to RGBA itself are compared by colour further
    // down.
    if (frame.format) {
        // Rounding moves a sample by a step or two; another screen differs
        // in thousands of samples.
        std::size_t first = 0;
        const std::size_t off = bytesOff(frame.bytes, referenceFrame(*frame.format, screen), 3, &first);
        // One byte in a thousand may be off: 460 of the 460800 in a 640x480 NV12 frame.
        if (off > frame.bytes.size() / 1000)
            return ::testing::AssertionFailure() << "not " << name << " in " << frame.format->name << ": " << off
                                                 << " bytes differ by more than 3, the first at offset " << first;
        return ::testing::AssertionSuccess();
    }
    std::size_t differing = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const std::uint32_t argb = screen.pixel(x, y);
            const ClientFrame::Rgb expected{static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                                            static_cast<int>(argb & 0xFF)};
            // Alpha plays no part here, and the tolerance of 8 is wider than above because these
            // colours have been through the client's own conversion.
            if (!near(frame.at(x, y), expected, 8)) {
                if (differing++ == 0) firstX = x, firstY = y;
            }
        }
    }
    // A handful of rounded pixels is tolerated; another screen differs in
    // thousands (its icon, its accent line and its text).
    const std::size_t tolerated = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) / 1000;
    // Going over the limit implies at least one differing pixel, so firstX and firstY are set when
    // the message reads them.
    if (differing > tolerated)
        return ::testing::AssertionFailure() << "not " << name << ": " << differing << " pixels differ, the first "
                                             << describe("one", firstX, firstY, frame.at(firstX, firstY));
    return ::testing::AssertionSuccess();
}

// Works out, for each byte of a frame, the lowest and highest value due and whether it can be
// compared at all. The address of format is kept, so it must outlive this object.
ExpectedLivePicture::ExpectedLivePicture(const ClientFormat& format, int width, int height)
    : format_(&format), width_(width), height_(height) {
    // The fitted pictures are the same for every format of a size.
    static std::map<std::tuple<int, int, ScaleFilter>, ArgbImage> fitted;
    // The returned reference stays valid when the second filter adds its picture, since std::map
    // does not move its elements.
    const auto fittedWith = [&](ScaleFilter filter) -> const ArgbImage& {
        auto [at, added] = fitted.try_emplace({width, height, filter});
        if (added) at->second = fitPicture(decodedTestPattern(), width, height, filter);
        return at->second;
    };
    const auto area = referenceFrame(format, fittedWith(ScaleFilter::Area));
    const auto bilinear = referenceFrame(format, fittedWith(ScaleFilter::Bilinear));
    low_.resize(area.size());
    high_.resize(area.size());
    for (std::size_t i = 0; i < area.size(); ++i) {
        // The two filters bound what is accepted: with 100 from one and 110 from the other,
        // matches() takes 97 to 113 once its rounding is added.
        low_[i] = std::min(area[i], bilinear[i]);
        high_[i] = std::max(area[i], bilinear[i]);
    }
    // A frame pixel is compared when the pattern pixels its filters reach
    // (one more on each side) never change.
    const FrameRect picture = fittedPictureRect(kNativeWidth, kNativeHeight, width, height);
    // Starts out true, so the bars around the picture, which the loop below does not visit, are
    // compared too.
    std::vector<bool> steady(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), true);
    for (int y = picture.y; y < picture.y + picture.height; ++y) {
        // Maps the frame row to the pattern rows it draws on, with one more on each side, held
        // inside the pattern. In a picture 720 high, row 10 covers pattern rows 9 to 12.
        const int fromY = std::max(0, (y - picture.y) * kNativeHeight / picture.height - 1);
        const int toY = std::min(kNativeHeight - 1, (y - picture.y + 1) * kNativeHeight / picture.height + 1);
        for (int x = picture.x; x < picture.x + picture.width; ++x) {
            const int fromX = std::max(0, (x - picture.x) * kNativeWidth / picture.width - 1);
            const int toX = std::min(kNativeWidth - 1, (x - picture.x + 1) * kNativeWidth / picture.width + 1);
            // The changing parts are rectangles: their corners tell.
            const bool changes = changesBetweenPictures(fromX, fromY) || changesBetweenPictures(toX, fromY) ||
                                 changesBetweenPictures(fromX, toY) || changesBetweenPictures(toX, toY) ||
                                 changesBetweenPictures((fromX + toX) / 2, fromY) ||
                                 changesBetweenPictures((fromX + toX) / 2, toY);
            // Besides the corners, the middles of the top and bottom edges were looked at, which
            // catches a changing part that passes between two corners.
            steady[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                !changes;
        }
    }
    compared_.resize(area.size());
    for (std::size_t i = 0; i < area.size(); ++i) {
        // A chroma byte mixes several pixels, so a single changing one among them takes the byte
        // out of the comparison.
        const FrameRect pixels = pixelsOfByte(format, width, height, i);
        bool all = true;
        for (int y = pixels.y; y < pixels.y + pixels.height && all; ++y) {
            for (int x = pixels.x; x < pixels.x + pixels.width && all; ++x)
                all =
                    steady[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        }
        compared_[i] = all;
    }
}

::testing::AssertionResult ExpectedLivePicture::matches(const ClientFrame& frame) const {
    // Formats are compared by address, which works because frames refer to the shared format
    // objects. The size test also guards the indexing below.
    if (&frame.frames() != format_ || frame.width != width_ || frame.height != height_ ||
        frame.bytes.size() != low_.size())
        return ::testing::AssertionFailure()
               << frame.name << " is " << frame.frames().name << " " << frame.width << "x" << frame.height << ", not "
               << format_->name << " " << width_ << "x" << height_;
    // Rounding (the camera's fixed-point filter and colour conversion) moves
    // a byte by a few steps; a picture misplaced by a pixel, stretched or
    // cropped puts thousands of bytes along the pattern's edges outside.
    constexpr int kRounding = 3;
    std::size_t compared = 0, off = 0, first = 0;
    for (std::size_t i = 0; i < low_.size(); ++i) {
        if (!compared_[i]) continue;
        ++compared;
        // The sums are done in int, so adding the rounding to a byte near 255 does not wrap
        // around.
        if (frame.bytes[i] + kRounding < low_[i] || frame.bytes[i] > high_[i] + kRounding) {
            if (off++ == 0) first = i;
        }
    }
    // One compared byte in 5000 may be off: 92 if all 460800 of a 640x480 NV12 frame count. With
    // fewer than 5000 compared, a single one fails the frame.
    if (off > compared / 5000) {
        const FrameRect at = pixelsOfByte(*format_, width_, height_, first);
        return ::testing::AssertionFailure()
               << frame.name << ": " << off << " of " << compared << " compared bytes are off the fitted test pattern, "
               << "the first at offset " << first << " (pixel " << at.x << ", " << at.y
               << "): " << int(frame.bytes[first]) << " where " << int(low_[first]) << ".." << int(high_[first])
               << " is due";
    }
    return ::testing::AssertionSuccess();
}

const ExpectedLivePicture& expectedLivePicture(const ClientFormat& format, int width, int height) {
    // Keyed by the format's address, like the comparison in matches(). The pictures are held by
    // pointer, and the reference handed out stays good for later calls.
    static std::map<std::tuple<const ClientFormat*, int, int>, std::unique_ptr<ExpectedLivePicture>> made;
    auto& picture = made[{&format, width, height}];
    // The entry exists before the picture does. Should the constructor throw, it stays empty and
    // the next call tries again.
    if (!picture) picture = std::make_unique<ExpectedLivePicture>(format, width, height);
    return *picture;
}

// A log that cannot be opened gives an empty result, which receivesItsMode then reports as caps
// that do not fit.
ReceivedBuffers receivedBuffers(const std::filesystem::path& log) {
    ReceivedBuffers buffers;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("GstIdentity:") == std::string::npos) continue;
        if (const auto caps = line.find(".GstPad:sink: caps = "); caps != std::string::npos) {
            // Later caps replace earlier ones, so the last negotiation counts.
            buffers.caps = line.substr(caps + std::string(".GstPad:sink: caps = ").size());
            continue;
        }
        // "last-message = chain   ******* (identity0:sink) (614400 bytes,
        // dts: none, pts: 0:00:01.016666666, ..."
        if (line.find("last-message = chain") == std::string::npos) continue;
        const auto open = line.find(") (");
        const auto pts = line.find("pts: ");
        unsigned long long size = 0;
        unsigned hours = 0, minutes = 0, seconds = 0, nanos = 0;
        // The 3 and 5 step over ") (" and "pts: " to the digits. A line without a readable size or
        // time, such as "pts: none", is skipped whole, which keeps bytes and ptsNanos the same
        // length.
        if (open == std::string::npos || pts == std::string::npos ||
            std::sscanf(line.c_str() + open + 3, "%llu bytes", &size) != 1 ||
            std::sscanf(line.c_str() + pts + 5, "%u:%u:%u.%9u", &hours, &minutes, &seconds, &nanos) != 4)
            continue;
        buffers.bytes.push_back(static_cast<std::size_t>(size));
        // Widening the hours first makes the whole sum 64-bit. 0:00:01.016666666 becomes
        // 1016666666.
        buffers.ptsNanos.push_back(((std::int64_t{hours} * 60 + minutes) * 60 + seconds) * 1'000'000'000 + nanos);
    }
    return buffers;
}

// Measures the last stretch of the log, at most window long and ending at the newest buffer.
// framesPerSecond must be above 0, as the period is divided by it.
MeasuredRate measureRate(const ReceivedBuffers& buffers, std::chrono::milliseconds window, int framesPerSecond) {
    MeasuredRate rate;
    const auto& pts = buffers.ptsNanos;
    if (pts.size() < 2) return rate;
    const std::int64_t windowNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(window).count();
    // Walks back from the newest buffer while the one before it still lies within the window.
    std::size_t first = pts.size() - 1;
    while (first > 0 && pts.back() - pts[first - 1] <= windowNanos) --first;
    rate.frames = pts.size() - first;
    rate.seconds = static_cast<double>(pts.back() - pts[first]) / 1e9;
    // Buffers that share one timestamp span no time, and the division below needs some.
    if (rate.frames < 2 || rate.seconds <= 0) return rate;
    // Counts the intervals, not the buffers: 61 buffers over 2 s are 30 frames a second.
    rate.framesPerSecond = static_cast<double>(rate.frames - 1) / rate.seconds;
    const double period = 1e9 / framesPerSecond;
    for (std::size_t i = first + 1; i < pts.size(); ++i) {
        const double gap = static_cast<double>(pts[i] - pts[i - 1]);
        // At 30 frames a second the period is 33.3 ms, so a gap is uneven below 16.7 ms or above
        // 50 + 16.7 = 66.7 ms. The extra sixtieth of a second matters most at high rates.
        if (gap < period / 2 || gap > period * 1.5 + 1e9 / 60) ++rate.unevenGaps;
        rate.longestGapSeconds = std::max(rate.longestGapSeconds, gap / 1e9);
    }
    return rate;
}

::testing::AssertionResult receivesItsMode(const std::filesystem::path& log, const ClientMode& mode,
                                           std::chrono::milliseconds window) {
    // The log is read anew on each call, so a repeated call sees what the client has added since.
    const ReceivedBuffers buffers = receivedBuffers(log);
    const std::string name = log.filename().string() + " (" + mode.name() + ")";
    const std::string format = mode.format ? std::string("format=(string)") + mode.format->name : "";
    const std::string size =
        "width=(int)" + std::to_string(mode.width) + ", height=(int)" + std::to_string(mode.height);
    // The caps must name this exact rate, so the mode has to set one; 0 for any rate does not fit
    // here.
    const std::string rate = "framerate=(fraction)" + std::to_string(mode.framesPerSecond) + "/1";
    for (const std::string& part : {format, size, rate}) {
        if (buffers.caps.find(part) == std::string::npos)
            return ::testing::AssertionFailure() << name << " negotiated \"" << buffers.caps << "\"";
    }
    const auto wrongSize = std::find_if(buffers.bytes.begin(), buffers.bytes.end(),
                                        [&](std::size_t bytes) { return bytes != mode.frameBytes(); });
    // Without a forced format, frameBytes() describes the RGBA frames the client writes after
    // converting, not the buffers it receives, so sizes are left unchecked.
    if (mode.format && wrongSize != buffers.bytes.end())
        return ::testing::AssertionFailure()
               << name << " received a buffer of " << *wrongSize << " bytes, not " << mode.frameBytes();
    const MeasuredRate measured = measureRate(buffers, window, mode.framesPerSecond);
    const double windowSeconds = std::chrono::duration<double>(window).count();
    // Too short a log would make the rate meaningless: a window of 5 s needs at least 4.5 s of
    // timestamps.
    if (measured.seconds < windowSeconds * 0.9)
        return ::testing::AssertionFailure()
               << name << " logged " << buffers.ptsNanos.size() << " buffers over " << measured.seconds
               << " s, short of the " << windowSeconds << " s to measure";
    // Four periods, but no less than 250 ms: 15 frames a second allow 267 ms, the faster rates in
    // kClientRates 250 ms.
    const double longestAllowed = std::max(4.0 / mode.framesPerSecond, 0.25);
    // The average may be 5% off, 28.5 to 31.5 for a rate of 30, and one gap in twenty may be
    // uneven: 7 among 150 frames pass, 8 do not.
    if (std::abs(measured.framesPerSecond - mode.framesPerSecond) > mode.framesPerSecond * 0.05 ||
        measured.unevenGaps * 20 > measured.frames || measured.longestGapSeconds > longestAllowed)
        return ::testing::AssertionFailure()
               << name << " received " << measured.frames << " buffers in " << measured.seconds
               << " s: " << measured.framesPerSecond << " frames a second, " << measured.unevenGaps
               << " uneven gaps, the longest " << measured.longestGapSeconds * 1000 << " ms";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult receivesItsModeInOneOfTwoWindows(const std::filesystem::path& log, const ClientMode& mode,
                                                            std::chrono::milliseconds window) {
    auto first = receivesItsMode(log, mode, window);
    if (first) return first;
    // Waits a full window, so that the second measurement rests on buffers logged after the first
    // one. A single disturbance then spoils one of them at most, as long as it is short.
    std::this_thread::sleep_for(window);
    auto second = receivesItsMode(log, mode, window);
    if (second) return second;
    return ::testing::AssertionFailure() << first.message() << "; in the next window: " << second.message();
}

::testing::AssertionResult differentLiveFrames(const ClientFrame& earlier, const ClientFrame& later) {
    // Both must show the pattern first, or two unrelated pictures would pass for a moving one.
    for (const ClientFrame* frame : {&earlier, &later}) {
        if (auto pattern = showsTestPattern(*frame); !pattern) return pattern;
    }
    // The frame counter sits centred near the top, the moving bar across the
    // middle rows: both change from one camera frame to the next.
    std::size_t changed = 0;
    // Every second pixel of every second row is enough. At 640x480 that is rows 10 to 358, some
    // 56000 samples. The loop takes its bounds from later, so both frames must have the same size.
    for (int y = 16 * later.height / kNativeHeight; y < later.height * 3 / 4; y += 2) {
        for (int x = 0; x < later.width; x += 2) {
            // A step of more than 64 in one channel is far above rounding, so what counts is the
            // pattern's own movement.
            if (!near(earlier.at(x, y), later.at(x, y), 64)) ++changed;
        }
    }
    if (changed < 50)
        return ::testing::AssertionFailure()
               << later.name << " repeats " << earlier.name << " (" << changed << " sampled pixels changed)";
    return ::testing::AssertionSuccess();
}

} // namespace lumeport::e2e
