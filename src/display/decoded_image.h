#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumeport {

// A decoded picture: width x height pixels, 4 bytes each in the order
// alpha, red, green, blue, rows packed without padding.
class DecodedImage {
public:
    DecodedImage(int width, int height, std::vector<std::uint8_t> argb);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<std::uint8_t>& argb() const { return argb_; }
    // The pixel at (x, y) as 0xAARRGGBB.
    std::uint32_t pixel(int x, int y) const;
    // "<DecodedImage 1024x768>"
    std::string description() const;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> argb_;
};

// Decodes a JPEG with TurboJPEG into ARGB; nullptr for bytes that do not
// decode.
std::shared_ptr<const DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg);

} // namespace lumeport
