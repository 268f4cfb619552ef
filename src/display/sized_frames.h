#pragma once

// The camera's current frame at each size its outputs ask for: scaled once
// per frame and size, on first request, into buffers kept from frame to
// frame. A status or default screen is not scaled but drawn for the size
// (ScreenArtwork), so that its text stays sharp and whole.

#include "display/client_frame_conversion.h"
#include "display/client_video_modes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lumeport {

// The screens drawn for each client size, and which of them a frame shows.
class ScreenArtwork {
public:
    virtual ~ScreenArtwork() = default;
    // The screen frame shows, drawn for size; nothing when frame shows no
    // known screen (a live picture) or no drawing of it has that size. The
    // pixels stay valid until the next call.
    virtual std::optional<ArgbFrame> screenAt(const ArgbFrame& frame, FrameSize size) = 0;
};

// Not thread safe: used by the one thread that feeds the outputs.
class SizedFrames {
public:
    explicit SizedFrames(std::shared_ptr<ScreenArtwork> screens = nullptr, PictureFit fit = PictureFit::Fit);

    // How pictures fill frames of another aspect ratio; from the next frame on.
    void setPictureFit(PictureFit fit);
    PictureFit pictureFit() const { return fit_; }

    // Starts a new frame: what was scaled for the last one is stale.
    void setFrame(const ArgbFrame& native);
    // The current frame at size: the native frame itself at its own size,
    // else its screen drawn for size or the frame scaled, once per frame.
    ArgbFrame at(FrameSize size);

    // Frames scaled since creation, for the figures of the benchmarks.
    std::uint64_t scaledFrames() const { return scaledFrames_; }

private:
    struct Sized {
        FrameSize size;
        std::vector<std::uint8_t> pixels;
        std::uint64_t frameNumber = 0;
        ArgbFrame frame;
    };

    std::shared_ptr<ScreenArtwork> screens_;
    PictureFit fit_;
    ArgbFrame native_;
    std::uint64_t frameNumber_ = 0;
    std::vector<Sized> sized_;
    std::uint64_t scaledFrames_ = 0;
};

} // namespace lumeport
