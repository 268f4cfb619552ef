#pragma once

// The pictures a client of the virtual camera should receive, made here on
// their own to judge what it does receive: the camera simulator's test
// pattern as the application decodes it, the screens' JPEG drawings, and a
// scaler of this file's own (an exact area average when a picture shrinks,
// bilinear when it grows) that fits a picture into a frame of another shape.

#include "display/pixel_buffer.h"
#include "display/status_screen.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumeport::e2e {

// width x height opaque pixels, 0xAARRGGBB, rows from the top.
struct ArgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t pixel(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

ArgbImage argbImageOf(const PixelBuffer& buffer);

// The JPEG file decoded (accurate transform, smooth chroma upsampling, as
// the programs decode); nullopt when it cannot be read or decoded.
std::optional<ArgbImage> decodeJpegFile(const std::filesystem::path& path);

// A screen as drawn for a frame size: at the native size the application's
// own JPEG, else the extension's drawing for that size, decoded here (an
// empty image when there is none).
const ArgbImage& screenDrawing(StatusScreen screen, int width, int height);
std::optional<ArgbImage> decodeJpeg(const std::vector<std::uint8_t>& jpeg);

// A rectangle of a frame, in pixels.
struct FrameRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Where a picture shown whole keeps its aspect ratio in a frame of another
// shape: the largest centred rectangle of the picture's shape, its size and
// offsets rounded down to even pixels (so that 4:2:0 chroma never straddles
// its edge). The whole frame when the shapes agree.
FrameRect fittedPictureRect(int pictureWidth, int pictureHeight, int frameWidth, int frameHeight);

enum class ScaleFilter {
    // Each frame pixel the mean of the picture area it covers, weighted by
    // how much of each picture pixel falls inside.
    Area,
    // Each frame pixel sampled at its centre from the four nearest picture
    // pixels.
    Bilinear,
};

// picture drawn into a frameWidth x frameHeight frame at fittedPictureRect,
// opaque black around it; the picture itself when the sizes agree.
ArgbImage fitPicture(const ArgbImage& picture, int frameWidth, int frameHeight, ScaleFilter filter);

// The camera simulator's live picture (its "Y 8" at 1024 x 768) as the
// application receives and decodes it, with frame counter 0 and the moving
// bar at its start. Everything but the counter and the bar's rows is the same
// in each of the camera's pictures.
const ArgbImage& decodedTestPattern();

// The parts of the test pattern that change from picture to picture, in
// the native 1024 x 768 picture, widened by the reach of the camera's JPEG
// blocks and chroma.
bool changesBetweenPictures(int x, int y);

} // namespace lumeport::e2e
