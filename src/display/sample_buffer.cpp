/*
 * Pairs a pixel buffer with a format description read from it and a timestamp, using nullopt for a
 * missing buffer or an unknown time.
 */
#include "display/sample_buffer.h"

namespace lumeport {

std::optional<VideoFormatDescription> formatDescriptionForImageBuffer(const PixelBufferRef& imageBuffer) {
    if (!imageBuffer) return std::nullopt;
    return VideoFormatDescription{imageBuffer->pixelFormatType(), imageBuffer->width(), imageBuffer->height()};
}

std::optional<SampleBuffer> makeSampleBuffer(PixelBufferRef imageBuffer, std::int64_t presentationTimeNanos) {
    // Taken before imageBuffer is moved into the result, because the move leaves the pointer
    // empty.
    auto description = formatDescriptionForImageBuffer(imageBuffer);
    if (!description) return std::nullopt;
    return SampleBuffer{std::move(imageBuffer), *description, presentationTimeNanos};
}

std::optional<std::uint64_t> hostTimeOf(const SampleBuffer& buffer) {
    if (buffer.presentationTimeNanos < 0) return std::nullopt;
    return static_cast<std::uint64_t>(buffer.presentationTimeNanos);
}

} // namespace lumeport
