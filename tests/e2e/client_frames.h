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

// One frame as the video client wrote it: 1024 x 768 pixels, bytes R, G, B,
// A, or in the format the client forced on the camera.
struct ClientFrame {
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;
    static constexpr std::size_t kSize = std::size_t{kWidth} * kHeight * 4;

    std::string name;
    std::vector<std::uint8_t> bytes;
    // The camera format the client received; none for RGBA files.
    const ClientFormat* format = nullptr;

    using Rgb = e2e::Rgb;
    Rgb at(int x, int y) const;
};

// The frames a client writes into a folder, one file per frame, numbered in
// order ("frame-00042.frame"). The client may delete old files at any time.
class ClientFrameFolder {
public:
    explicit ClientFrameFolder(std::filesystem::path folder, const ClientFormat* format = nullptr)
        : folder_(std::move(folder)), format_(format) {}

    const std::filesystem::path& path() const { return folder_; }
    // The complete frames written since the last call, oldest first. A file
    // still being written is left for the next call.
    std::vector<ClientFrame> takeNewFrames();
    // Frames taken so far.
    int framesSeen() const { return framesSeen_; }

private:
    std::filesystem::path folder_;
    const ClientFormat* format_ = nullptr;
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

// The camera simulator's test pattern filling the frame (a 1024 x 768 live
// picture): its four corner blocks and grey background. JPEG leaves solid
// colours a few steps off; the bounds allow it.
::testing::AssertionResult showsTestPattern(const ClientFrame& frame);

// The frame is the given status screen: nearly every pixel within a few
// steps of the screen's (the path through PipeWire and the client's colour
// conversion may round). A frame in a camera format is held against the
// screen converted into that format.
::testing::AssertionResult showsScreen(const ClientFrame& frame, const PixelBuffer& screen, const std::string& name);

// Both frames show the test pattern, with different frame counters: the
// pictures are live, not one picture repeated.
::testing::AssertionResult differentLiveFrames(const ClientFrame& earlier, const ClientFrame& later);

} // namespace lumeport::e2e
