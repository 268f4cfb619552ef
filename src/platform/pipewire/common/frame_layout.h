#pragma once

#include "display/row_copy.h"

#include <cstddef>
#include <cstdint>

struct spa_buffer;

namespace lumeport {

class PixelBuffer;

// Where the rows of a frame of packed pixels lie in a buffer: rows of
// rowBytes bytes, stride bytes apart.
struct FrameLayout {
    std::uint32_t rowBytes = 0;
    std::uint32_t rows = 0;
    std::uint32_t stride = 0;

    constexpr std::uint32_t frameBytes() const { return stride * rows; }

    // Rows that follow each other without padding.
    static constexpr FrameLayout packed(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel) {
        return FrameLayout{width * bytesPerPixel, height, width * bytesPerPixel};
    }
};

// Stamps the header meta of buffer (when it has one) with the
// presentation time and sequence number.
void stampFrame(spa_buffer& buffer, std::int64_t presentationTimeNanos, std::uint64_t sequence);

// Writes pixels into the first data block of buffer in layout, sets the
// chunk to describe it, and stamps the header meta (when the buffer has
// one) with the presentation time and sequence number. False, with nothing
// written, when the block is unmapped, has no chunk or is too small; the
// pixels must match the layout.
bool writeFrame(spa_buffer& buffer, const FrameLayout& layout, const PixelBuffer& pixels,
                std::int64_t presentationTimeNanos, std::uint64_t sequence);
// The same from rows of packed pixels sourceStride bytes apart, laid out
// as layout describes.
bool writeFrame(spa_buffer& buffer, const FrameLayout& layout, const std::uint8_t* source, std::size_t sourceStride,
                std::int64_t presentationTimeNanos, std::uint64_t sequence);

// Sets the chunk of the buffer's first data block to a frame of size bytes
// whose first plane has rows stride bytes apart, and stamps the header meta
// (when the buffer has one) with the presentation time and sequence number.
void finishFrame(spa_buffer& buffer, std::uint32_t size, std::uint32_t stride, std::int64_t presentationTimeNanos,
                 std::uint64_t sequence);

} // namespace lumeport
