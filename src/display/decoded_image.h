#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace lumeport {

// A picture: width x height pixels, 4 bytes each in the order alpha, red,
// green, blue, rows packed without padding. Either made from its pixels,
// or a JPEG whose size is known from its header and whose pixels are
// decoded only when asked for, so that drawing can decode it straight
// into the buffer it is drawn into (decodeInto).
class DecodedImage {
public:
    DecodedImage(int width, int height, std::vector<std::uint8_t> argb);
    // A JPEG of the given declared size; keeps the bytes.
    DecodedImage(int width, int height, std::span<const std::uint8_t> jpeg);

    int width() const { return width_; }
    int height() const { return height_; }
    // The pixels. A JPEG is decoded on the first call; empty when its data
    // does not decode.
    const std::vector<std::uint8_t>& argb() const;
    // The pixel at (x, y) as 0xAARRGGBB.
    std::uint32_t pixel(int x, int y) const;
    // "<DecodedImage 1024x768>"
    std::string description() const;

    // Whether the pixels come from a JPEG (and so are opaque throughout).
    bool isJpeg() const { return !jpeg_.empty(); }
    // Decodes a JPEG straight into the destination: rows stride bytes
    // apart, the picture's top-left corner at (originX, originY), clipped
    // to width x height. False for an image that is not a JPEG or whose
    // data does not decode.
    bool decodeInto(std::uint8_t* destination, int width, int height, std::size_t stride, std::int64_t originX,
                    std::int64_t originY) const;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> jpeg_;
    mutable std::once_flag decodeOnce_;
    mutable std::vector<std::uint8_t> argb_;
};

// Decodes a JPEG into ARGB; nullptr for bytes that do not decode.
std::shared_ptr<const DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg);

// A JPEG whose header gives a picture size, its pixels left for drawing to
// decode; nullptr when the header does not read.
std::shared_ptr<const DecodedImage> deferredJpeg(std::span<const std::uint8_t> jpeg);

} // namespace lumeport
