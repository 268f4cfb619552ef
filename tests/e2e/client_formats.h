#pragma once

// The pixel formats a video client can force on the virtual camera, and an
// exact reference conversion to judge what it receives: BT.601 with the
// limited range (Y 16..235, U and V 16..240) that webcams use, chroma
// averaged over the pixels it covers. Written from the matrix itself so
// that a swapped byte order, a full-range or BT.709 conversion shows.

#include "display/pixel_buffer.h"
#include "e2e/reference_pictures.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace lumeport::e2e {

enum class PlaneLayout {
    Rgba, // what a client converting the frames itself writes
    Argb,
    Bgrx,
    Yuy2,
    Nv12,
    I420
};

struct ClientFormat {
    const char* name; // as GStreamer caps and PipeWire name it
    PlaneLayout layout;

    // The bytes of a width x height frame (even sides).
    std::size_t frameBytes(int width, int height) const;
};

// Every format the virtual camera offers, one line each.
inline constexpr ClientFormat kClientFormats[] = {
    {"ARGB", PlaneLayout::Argb}, {"BGRx", PlaneLayout::Bgrx}, {"YUY2", PlaneLayout::Yuy2},
    {"NV12", PlaneLayout::Nv12}, {"I420", PlaneLayout::I420},
};

// The frames of a client that takes whatever the camera sends and converts
// it to RGBA itself.
inline constexpr ClientFormat kRgbaFrames{"RGBA", PlaneLayout::Rgba};

// The format of kClientFormats called name; nullptr when there is none.
const ClientFormat* clientFormatNamed(const std::string& name);

// Test names and messages show a format by its name.
inline void PrintTo(const ClientFormat& format, std::ostream* out) { *out << format.name; }

// The frame size the camera's pictures have, and the sizes and rates it
// offers besides.
inline constexpr int kNativeWidth = 1024;
inline constexpr int kNativeHeight = 768;
struct ClientSize {
    int width;
    int height;
};
inline constexpr ClientSize kClientSizes[] = {{kNativeWidth, kNativeHeight}, {1280, 720}, {640, 480}};
inline constexpr int kClientRates[] = {60, 30, 25, 24, 15};

// What a client forces on the camera: a pixel format (none: it takes
// whatever comes and converts it to RGBA), a size and a rate (0: any).
struct ClientMode {
    const ClientFormat* format = nullptr;
    int width = kNativeWidth;
    int height = kNativeHeight;
    int framesPerSecond = 0;

    // The format its frames are written in.
    const ClientFormat& frames() const { return format ? *format : kRgbaFrames; }
    std::size_t frameBytes() const { return frames().frameBytes(width, height); }
    // "NV12 640x480@30", "any 1024x768".
    std::string name() const;
};

inline void PrintTo(const ClientMode& mode, std::ostream* out) { *out << mode.name(); }

struct Rgb {
    int r, g, b;
};

// The colour of the pixel at (x, y) of a width x height frame in format:
// the YUV formats back through the inverse matrix, with the pixel's chroma.
Rgb colourAt(const ClientFormat& format, const std::vector<std::uint8_t>& frame, int width, int height, int x, int y);

// picture converted into format, at the picture's size.
std::vector<std::uint8_t> referenceFrame(const ClientFormat& format, const ArgbImage& picture);
std::vector<std::uint8_t> referenceFrame(const ClientFormat& format, const PixelBuffer& screen);

// The pixels whose colour the byte at offset of a width x height frame in
// format carries: one pixel, a pair of them (YUY2 chroma) or a 2 x 2
// block (4:2:0 chroma).
FrameRect pixelsOfByte(const ClientFormat& format, int width, int height, std::size_t offset);

// How many bytes of frame differ from reference by more than tolerance;
// the first one's offset in firstOffset.
std::size_t bytesOff(const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& reference, int tolerance,
                     std::size_t* firstOffset = nullptr);

} // namespace lumeport::e2e
