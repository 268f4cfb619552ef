#pragma once

// The frame as it travels between the programs' logic and their media
// backends: the background application hands one to the sink, the
// extension sends one on its source and takes one from its sink.

#include "display/pixel_buffer.h"

#include <cstdint>
#include <optional>

namespace lumeport {

// How a frame is laid out, derived from its pixel buffer: pixel format
// code and size.
struct VideoFormatDescription {
    std::uint32_t pixelFormatType = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;
};

// A frame: the pixels (shared, never copied by the logic), the format
// description made from them and the presentation time on the host clock.
// A negative presentation time means the time is unknown.
struct SampleBuffer {
    PixelBufferRef imageBuffer;
    VideoFormatDescription formatDescription;
    std::int64_t presentationTimeNanos = -1;
};

// The format description of a pixel buffer; nullopt for a missing buffer.
std::optional<VideoFormatDescription> formatDescriptionForImageBuffer(const PixelBufferRef& imageBuffer);

// Pairs a pixel buffer with its format description and a presentation time;
// nullopt when no format description can be made for it.
std::optional<SampleBuffer> makeSampleBuffer(PixelBufferRef imageBuffer, std::int64_t presentationTimeNanos);

// The presentation time as a host time in nanoseconds; nullopt when it is
// unknown (negative).
std::optional<std::uint64_t> hostTimeOf(const SampleBuffer& buffer);

} // namespace lumeport
