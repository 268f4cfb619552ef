#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumeport {

// The picture size a JPEG's header declares; absent when the header does
// not read or declares more than 16384 pixels on a side.
struct JpegPictureSize {
    int width = 0;
    int height = 0;
};
std::optional<JpegPictureSize> readJpegPictureSize(std::span<const std::uint8_t> jpeg);

// Where a decoded JPEG goes: width x height pixels of 32-bit ARGB, rows
// stride bytes apart, the picture's top-left corner at (originX, originY)
// (negative or beyond the edge when the picture is larger than the
// destination or placed off it).
struct JpegPlacement {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::int64_t originX = 0;
    std::int64_t originY = 0;
};

// Decodes the part of the JPEG that falls inside the destination straight
// into it; nothing outside that part is written. A picture that fits whole
// is decoded in one pass into the destination rows; a larger one has only
// its visible rows decoded, and of those only the columns the decoder
// needs to produce the visible ones. The pixels equal those of a full
// decode (accurate integer transform, smooth upsampling). False when the
// data does not decode, in which case part of the region may be written.
bool decodeJpegInto(std::span<const std::uint8_t> jpeg, int jpegWidth, int jpegHeight,
                    const JpegPlacement& placement);

} // namespace lumeport
