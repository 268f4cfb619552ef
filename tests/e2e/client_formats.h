#pragma once

// The pixel formats a video client can force on the virtual camera, and an
// exact reference conversion to judge what it receives: BT.601 with the
// limited range (Y 16..235, U and V 16..240) that webcams use, chroma
// averaged over the pixels it covers. Written from the matrix itself so
// that a swapped byte order, a full-range or BT.709 conversion shows.

#include "display/pixel_buffer.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace lumeport::e2e {

enum class PlaneLayout { Argb, Bgrx, Yuy2, Nv12, I420 };

struct ClientFormat {
    const char* name; // as GStreamer caps and PipeWire name it
    PlaneLayout layout;
    std::size_t frameBytes;
};

inline constexpr std::size_t kClientPixels = std::size_t{1024} * 768;

// Every format the virtual camera offers, one line each.
inline constexpr ClientFormat kClientFormats[] = {
    {"ARGB", PlaneLayout::Argb, kClientPixels * 4}, {"BGRx", PlaneLayout::Bgrx, kClientPixels * 4},
    {"YUY2", PlaneLayout::Yuy2, kClientPixels * 2}, {"NV12", PlaneLayout::Nv12, kClientPixels * 3 / 2},
    {"I420", PlaneLayout::I420, kClientPixels * 3 / 2},
};

// Test names and messages show a format by its name.
inline void PrintTo(const ClientFormat& format, std::ostream* out) { *out << format.name; }

struct Rgb {
    int r, g, b;
};

// The colour of the pixel at (x, y) of a 1024 x 768 frame in format: the
// YUV formats back through the inverse matrix, with the pixel's chroma.
Rgb colourAt(const ClientFormat& format, const std::vector<std::uint8_t>& frame, int x, int y);

// screen (1024 x 768 ARGB) converted into format.
std::vector<std::uint8_t> referenceFrame(const ClientFormat& format, const PixelBuffer& screen);

// How many bytes of frame differ from reference by more than tolerance;
// the first one's offset in firstOffset.
std::size_t bytesOff(const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& reference,
                     int tolerance, std::size_t* firstOffset = nullptr);

} // namespace lumeport::e2e
