#pragma once

// The one conversion of a frame on its way to a video application: from the
// ARGB frame of the extension's logic (bytes A, R, G, B) into the pixel
// format the application negotiated, straight into its buffer.

#include <spa/param/video/raw.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

struct spa_buffer;

namespace lumeport {

// Where the planes of a frame lie in one buffer block, for a format and a
// size: plane i starts offset[i] bytes into the block, its rows stride[i]
// bytes apart. The planes follow each other without gaps, as the usual
// readers of a single-block frame expect.
struct ClientFrameLayout {
    spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t planes = 0;
    std::array<std::uint32_t, 3> offset{};
    std::array<std::uint32_t, 3> stride{};
    std::uint32_t frameBytes = 0;
};

// The layout of a frame in format, or nothing for a format the extension
// cannot produce or a size the format cannot hold (the chroma formats need
// an even width and height).
std::optional<ClientFrameLayout> clientFrameLayout(spa_video_format format, std::uint32_t width,
                                                   std::uint32_t height);

// A frame of ARGB pixels: height rows of width pixels, stride bytes apart.
struct ArgbFrame {
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The destination: one pointer and row stride per plane.
struct DestinationPlanes {
    std::array<std::uint8_t*, 3> data{};
    std::array<std::uint32_t, 3> stride{};
};

// The planes of layout inside a block starting at block.
DestinationPlanes planesIn(std::uint8_t* block, const ClientFrameLayout& layout);

// Converts frame into format, writing the destination planes: ARGB is a
// plain copy, BGRx a byte shuffle, the YUV formats the BT.601 limited-range
// matrix of webcams. False, with nothing written, for a format the extension
// cannot produce or a frame size the format cannot hold.
bool convertArgbFrame(const ArgbFrame& frame, spa_video_format format, const DestinationPlanes& destination);

// Converts frame into the first data block of buffer in layout, sets the
// chunk to describe it and stamps the header meta (when the buffer has one)
// with the presentation time and sequence number. False, with nothing
// written, when the block is unmapped, has no chunk or is too small, or the
// frame's size is not the layout's.
bool writeClientFrame(spa_buffer& buffer, const ClientFrameLayout& layout, const ArgbFrame& frame,
                      std::int64_t presentationTimeNanos, std::uint64_t sequence);

} // namespace lumeport
