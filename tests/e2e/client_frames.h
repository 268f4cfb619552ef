#pragma once

#include "display/pixel_buffer.h"
#include "e2e/client_formats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::e2e {

// One frame as the video client wrote it: width x height pixels (1024 x
// 768 unless the client forced another size), bytes R, G, B, A, or in the
// format the client forced on the camera.
struct ClientFrame {
    static constexpr int kWidth = kNativeWidth;
    static constexpr int kHeight = kNativeHeight;
    static constexpr std::size_t kSize = std::size_t{kWidth} * kHeight * 4;

    std::string name;
    std::vector<std::uint8_t> bytes;
    // The camera format the client received; none for RGBA files.
    const ClientFormat* format = nullptr;
    int width = kWidth;
    int height = kHeight;

    using Rgb = e2e::Rgb;
    Rgb at(int x, int y) const;
    const ClientFormat& frames() const { return format ? *format : kRgbaFrames; }
};

// The frames a client writes into a folder, one file per frame, numbered in
// order ("frame-00042.frame"). The client may delete old files at any time.
class ClientFrameFolder {
public:
    // 1024 x 768 frames, in format or as RGBA.
    explicit ClientFrameFolder(std::filesystem::path folder, const ClientFormat* format = nullptr)
        : ClientFrameFolder(std::move(folder), ClientMode{format}) {}
    ClientFrameFolder(std::filesystem::path folder, const ClientMode& mode) : folder_(std::move(folder)), mode_(mode) {}

    const std::filesystem::path& path() const { return folder_; }
    // The complete frames written since the last call, oldest first. A file
    // still being written is left for the next call.
    std::vector<ClientFrame> takeNewFrames();
    // Frames taken so far.
    int framesSeen() const { return framesSeen_; }

private:
    std::filesystem::path folder_;
    ClientMode mode_;
    long nextIndex_ = 0;
    int framesSeen_ = 0;
};

using FrameCheck = std::function<::testing::AssertionResult(const ClientFrame&)>;

// Reads the client's new frames until one passes check; the failure names
// what the last frame showed instead. The frame that passed is kept in
// matched when given. The wait is given up early once giveUp answers a
// reason (a process the frames depend on has ended).
::testing::AssertionResult waitForFrame(ClientFrameFolder& folder, const FrameCheck& check,
                                        std::chrono::milliseconds timeout, ClientFrame* matched = nullptr,
                                        const std::function<std::string()>& giveUp = {});

// The camera simulator's test pattern (a live picture): its four corner
// blocks and grey background where the picture, fitted into the frame,
// has them, and black beside it when the frame is of another shape. JPEG
// leaves solid colours a few steps off; the bounds allow it.
::testing::AssertionResult showsTestPattern(const ClientFrame& frame);

// The frame is the given status screen, drawn at the frame's size: nearly
// every pixel within a few steps of the screen's (the path through PipeWire
// and the client's colour conversion may round). A frame in a camera format
// is held against the screen converted into that format.
::testing::AssertionResult showsScreen(const ClientFrame& frame, const PixelBuffer& screen, const std::string& name);
::testing::AssertionResult showsScreen(const ClientFrame& frame, const ArgbImage& screen, const std::string& name);

// What a live frame of one size and format holds wherever the camera's
// pictures do not change: the test pattern as the application decodes it,
// fitted into the frame by the reference scaler. The camera scales with a
// filter of its own, so each byte is allowed the span between the area
// average and the bilinear result, a few steps of rounding wider.
class ExpectedLivePicture {
public:
    ExpectedLivePicture(const ClientFormat& format, int width, int height);
    ::testing::AssertionResult matches(const ClientFrame& frame) const;

private:
    const ClientFormat* format_;
    int width_, height_;
    std::vector<std::uint8_t> low_, high_;
    std::vector<bool> compared_; // per byte: it carries only pixels that never change
};

// The expected live picture of frames of that format and size, made once.
const ExpectedLivePicture& expectedLivePicture(const ClientFormat& format, int width, int height);

// What a client that forces a rate logged of the buffers it received: the
// caps it negotiated (as its identity element's sink pad shows them) and,
// oldest first, each buffer's size and presentation time.
struct ReceivedBuffers {
    std::string caps;
    std::vector<std::size_t> bytes;
    std::vector<std::int64_t> ptsNanos;
};
ReceivedBuffers receivedBuffers(const std::filesystem::path& log);

// The client's frames a second over the last window of buffers it logged,
// counted from their presentation times, and how evenly they came.
struct MeasuredRate {
    double framesPerSecond = 0;
    std::size_t frames = 0;
    double seconds = 0;
    // Gaps between buffers of less than half a frame period or of more
    // than one and a half periods and a 60th of a second (a rate taken
    // evenly from 60 frames a second leaves gaps of whole 60ths).
    std::size_t unevenGaps = 0;
    double longestGapSeconds = 0;
};
MeasuredRate measureRate(const ReceivedBuffers& buffers, std::chrono::milliseconds window, int framesPerSecond);

// The client negotiated its mode and receives framesPerSecond within 5%,
// evenly (at most one gap in 20 uneven, none of four periods or a quarter
// of a second), over the last window, every buffer of its frame size.
::testing::AssertionResult receivesItsMode(const std::filesystem::path& log, const ClientMode& mode,
                                           std::chrono::milliseconds window);

// receivesItsMode over the last window, or else over the window that
// follows it: a steady stream shows its rate in one of two windows even
// where a busy machine held the client or the camera back for a moment in
// the other. Both failures are reported.
::testing::AssertionResult receivesItsModeInOneOfTwoWindows(const std::filesystem::path& log, const ClientMode& mode,
                                                            std::chrono::milliseconds window);

// Both frames show the test pattern, with different frame counters: the
// pictures are live, not one picture repeated.
::testing::AssertionResult differentLiveFrames(const ClientFrame& earlier, const ClientFrame& later);

} // namespace lumeport::e2e
