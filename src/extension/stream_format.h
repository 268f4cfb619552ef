#pragma once

#include "display/pixel_buffer.h"

#include <cstdint>
#include <optional>

namespace lumeport {

// What a stream format says about its frames: pixel format code, size.
struct VideoFormatDescription {
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;
};

// A frame duration as a rational number of seconds (1/60 is {1, 60}).
struct FrameDuration {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    friend bool operator==(const FrameDuration&, const FrameDuration&) = default;
};

// One format a stream offers.
struct StreamFormat {
    VideoFormatDescription description;
    FrameDuration minFrameDuration;
    FrameDuration maxFrameDuration;

    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

// A frame on its way through the virtual camera: the pixels (shared, never
// copied by the extension's logic), the format description made from them
// and the presentation time on the host clock. A negative presentation time
// means the time is unknown.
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
