#pragma once

// Scaling the camera's frames to the sizes video applications ask for,
// with libyuv: the picture keeps its aspect ratio, fitted on black or
// filling the frame with its overflow cropped (PictureFit).

#include "display/client_frame_conversion.h"
#include "display/client_video_modes.h"

#include <cstddef>
#include <cstdint>

namespace lumeport {

// A rectangle in pixels.
struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Where a picture of size picture goes when it is drawn into a frame of
// size frame. Fit: the part of the frame it covers, centred, the rest
// black; the whole picture is shown. Fill: the frame is covered and this
// is the part of the picture that is shown, centred. Offsets and sizes are
// even, so that 4:2:0 chroma samples never straddle the picture's edge.
struct PicturePlacement {
    PixelRect source;      // in the picture
    PixelRect destination; // in the frame
};
PicturePlacement placePicture(FrameSize picture, FrameSize frame, PictureFit fit);

// ARGB rows to write: height rows of width pixels, stride bytes apart.
struct ArgbDestination {
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Draws from into to as placePicture places it: a box filter when it
// shrinks, bilinear when it grows; what the picture does not cover is
// opaque black, and the picture is made opaque, as the camera's frames
// are. A frame of the same size is copied.
void scaleArgbFrame(const ArgbFrame& from, const ArgbDestination& to, PictureFit fit);

} // namespace lumeport
