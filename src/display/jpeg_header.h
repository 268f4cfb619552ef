#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lumeport {

// The picture size a JPEG declares in its frame header, read from the
// markers alone: nothing is decoded or allocated.
struct JpegFrameSize {
    int width = 0;
    int height = 0;
};

// The size declared by the JPEG that starts at the first byte (FF D8):
// the markers are walked by their lengths up to the start of scan. Absent
// when the bytes do not start a JPEG, end before the scan, or declare no
// frame header or more than one.
std::optional<JpegFrameSize> readJpegFrameSize(std::span<const std::uint8_t> jpeg);

// The largest live-view picture accepted on each side. Every camera family
// sends 640x480 or 1024x768; twice the wider side leaves a safe margin and
// keeps a refused header's worst decode at a few times a normal one.
inline constexpr int kMaxLiveViewJpegSide = 2048;

// Whether a live-view JPEG of that size is decoded at all.
constexpr bool isAcceptableLiveViewSize(JpegFrameSize size)
{
    return size.width > 0 && size.height > 0 && size.width <= kMaxLiveViewJpegSide &&
           size.height <= kMaxLiveViewJpegSide;
}

} // namespace lumeport
