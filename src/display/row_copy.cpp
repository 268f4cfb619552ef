/*
 * Copies pixel rows between buffers whose strides may differ, leaving any padding after each
 * destination row untouched. One variant is plain memcpy; the other, where SSE2 is available,
 * streams 16-byte blocks and fences once after the last row, and otherwise falls back to the plain
 * one. Source and destination must not overlap.
 */
#include "display/row_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumeport {

void copyRows(std::uint8_t* destination, std::size_t destinationStride, const std::uint8_t* source,
              std::size_t sourceStride, std::size_t rowBytes, std::size_t rows) {
    for (std::size_t y = 0; y < rows; ++y) {
        std::memcpy(destination + y * destinationStride, source + y * sourceStride, rowBytes);
    }
}

#if defined(__SSE2__)

namespace {

constexpr std::size_t kVector = 16;

// One row: plain copies up to the first 16-byte boundary of the destination
// and for the tail, streaming stores for everything between.
void streamRow(std::uint8_t* destination, const std::uint8_t* source, std::size_t bytes) {
    // Streaming stores fault on an address that is not 16-byte aligned, so the head is copied
    // first: an address 5 past a boundary needs a head of 11 bytes.
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(destination) % kVector;
    std::size_t head = misalignment == 0 ? 0 : kVector - misalignment;
    // A row may end before the boundary is reached; the loops then do nothing and the tail is
    // empty.
    if (head > bytes) head = bytes;
    std::memcpy(destination, source, head);
    std::size_t done = head;
    // Both loops test the end of a block before touching it. With an aligned row of 100 bytes this
    // one moves 64, the next 32, and the final memcpy 4.
    for (; done + 4 * kVector <= bytes; done += 4 * kVector) {
        const auto* from = reinterpret_cast<const __m128i*>(source + done);
        auto* to = reinterpret_cast<__m128i*>(destination + done);
        // Only the destination was aligned, so the source is read with unaligned loads.
        const __m128i a = _mm_loadu_si128(from);
        const __m128i b = _mm_loadu_si128(from + 1);
        const __m128i c = _mm_loadu_si128(from + 2);
        const __m128i d = _mm_loadu_si128(from + 3);
        _mm_stream_si128(to, a);
        _mm_stream_si128(to + 1, b);
        _mm_stream_si128(to + 2, c);
        _mm_stream_si128(to + 3, d);
    }
    for (; done + kVector <= bytes; done += kVector) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + done),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done)));
    }
    std::memcpy(destination + done, source + done, bytes - done);
}

} // namespace

void copyRowsForAnotherProcess(std::uint8_t* destination, std::size_t destinationStride, const std::uint8_t* source,
                               std::size_t sourceStride, std::size_t rowBytes, std::size_t rows) {
    for (std::size_t y = 0; y < rows; ++y) {
        streamRow(destination + y * destinationStride, source + y * sourceStride, rowBytes);
    }
    // Streaming stores are weakly ordered: they must be visible before the
    // buffer is handed on.
    _mm_sfence();
}

#else

void copyRowsForAnotherProcess(std::uint8_t* destination, std::size_t destinationStride, const std::uint8_t* source,
                               std::size_t sourceStride, std::size_t rowBytes, std::size_t rows) {
    copyRows(destination, destinationStride, source, sourceStride, rowBytes, rows);
}

#endif

} // namespace lumeport
