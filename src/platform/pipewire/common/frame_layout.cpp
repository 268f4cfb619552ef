/*
 * Puts one frame of packed pixels into the first data block of a PipeWire buffer and describes it
 * for the reader. Both writeFrame overloads check the block before they touch it, fill it, and end
 * in finishFrame, which sets the chunk and has stampFrame fill the header meta. Since the chunk is
 * set last, a refused frame leaves the buffer as it was.
 */
#include "platform/pipewire/common/frame_layout.h"

#include "display/pixel_buffer.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <cstring>

namespace lumeport {

bool writeFrame(spa_buffer& buffer, const FrameLayout& layout, const PixelBuffer& pixels,
                std::int64_t presentationTimeNanos, std::uint64_t sequence) {
    // writePixels gets a destination and a stride but no limit, so it is used only when row length
    // and row count both equal the layout's.
    const bool fitsLayout = static_cast<std::size_t>(pixels.width()) * PixelBuffer::kBytesPerPixel == layout.rowBytes &&
                            static_cast<std::uint32_t>(pixels.height()) == layout.rows;
    if (!fitsLayout) {
        return writeFrame(buffer, layout, pixels.bytes().data(), pixels.bytesPerRow(), presentationTimeNanos, sequence);
    }
    spa_data& data = buffer.datas[0];
    if (data.data == nullptr || data.maxsize < layout.frameBytes() || data.chunk == nullptr) return false;
    // A frame not drawn yet is decoded straight into the buffer.
    pixels.writePixels(static_cast<std::uint8_t*>(data.data), layout.stride);
    finishFrame(buffer, layout.frameBytes(), layout.stride, presentationTimeNanos, sequence);
    return true;
}

bool writeFrame(spa_buffer& buffer, const FrameLayout& layout, const std::uint8_t* source, std::size_t sourceStride,
                std::int64_t presentationTimeNanos, std::uint64_t sequence) {
    spa_data& data = buffer.datas[0];
    // The whole stride counts for each row, the last one too: 768 rows 4096 bytes apart need a
    // maxsize of at least 3145728.
    if (data.data == nullptr || data.maxsize < layout.frameBytes() || data.chunk == nullptr) return false;
    copyRows(static_cast<std::uint8_t*>(data.data), layout.stride, source, sourceStride, layout.rowBytes, layout.rows);
    finishFrame(buffer, layout.frameBytes(), layout.stride, presentationTimeNanos, sequence);
    return true;
}

void finishFrame(spa_buffer& buffer, std::uint32_t size, std::uint32_t stride, std::int64_t presentationTimeNanos,
                 std::uint64_t sequence) {
    spa_data& data = buffer.datas[0];
    data.chunk->offset = 0;
    data.chunk->size = size;
    data.chunk->stride = static_cast<std::int32_t>(stride);
    data.chunk->flags = SPA_CHUNK_FLAG_NONE;
    stampFrame(buffer, presentationTimeNanos, sequence);
}

void stampFrame(spa_buffer& buffer, std::int64_t presentationTimeNanos, std::uint64_t sequence) {
    // Null also when the meta is smaller than the struct, so no write runs past it.
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = presentationTimeNanos;
        header->flags = 0;
        header->seq = sequence;
        header->dts_offset = 0;
    }
}

} // namespace lumeport
