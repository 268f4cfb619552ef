/*
 * Holds a picture either as ready ARGB bytes or as its own copy of a JPEG to decode later. Both
 * factory functions first read the size from the header; decodeJpeg() then decodes at once, while
 * deferredJpeg() keeps the compressed bytes. For a kept JPEG, argb() fills a cache that pixel()
 * reads, whereas decodeInto() writes to the caller's buffer and leaves that cache alone.
 */
#include "display/decoded_image.h"

#include "display/jpeg_decode.h"

#include <memory>
#include <optional>

namespace lumeport {

DecodedImage::DecodedImage(int width, int height, std::vector<std::uint8_t> argb)
    : width_(width), height_(height), argb_(std::move(argb)) {}

DecodedImage::DecodedImage(int width, int height, std::span<const std::uint8_t> jpeg)
    : width_(width), height_(height), jpeg_(jpeg.begin(), jpeg.end()) {}

const std::vector<std::uint8_t>& DecodedImage::argb() const {
    if (isJpeg()) {
        // Concurrent first readers wait here until the decode has finished. A decode that returns
        // false also uses up the flag, so argb_ stays empty and later calls do not retry.
        std::call_once(decodeOnce_, [this] {
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
            if (decodeInto(pixels.data(), width_, height_, static_cast<std::size_t>(width_) * 4, 0, 0)) {
                argb_ = std::move(pixels);
            }
        });
    }
    return argb_;
}

std::uint32_t DecodedImage::pixel(int x, int y) const {
    const auto& argb = this->argb();
    const std::size_t offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                static_cast<std::size_t>(x)) * 4;
    // Also covers the empty vector left by a failed decode. Only the offset is checked, so x must
    // stay below the width: in a picture 4 wide and 2 high, (4, 0) gives offset 16, the first
    // pixel of the second row.
    if (offset + 4 > argb.size()) return 0;
    return (std::uint32_t{argb[offset]} << 24) | (std::uint32_t{argb[offset + 1]} << 16) |
           (std::uint32_t{argb[offset + 2]} << 8) | std::uint32_t{argb[offset + 3]};
}

std::string DecodedImage::description() const {
    return "<DecodedImage " + std::to_string(width_) + "x" + std::to_string(height_) + ">";
}

bool DecodedImage::decodeInto(std::uint8_t* destination, int width, int height, std::size_t stride,
                              std::int64_t originX, std::int64_t originY) const {
    // An image made by decodeJpeg() holds no JPEG bytes, so it returns false here too and has to
    // be drawn from argb().
    if (!isJpeg()) return false;
    return decodeJpegInto(jpeg_, width_, height_, JpegPlacement{destination, width, height, stride, originX, originY});
}

std::shared_ptr<const DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg) {
    const auto size = readJpegPictureSize(jpeg);
    if (!size) return nullptr;
    std::vector<std::uint8_t> argb(static_cast<std::size_t>(size->width) * static_cast<std::size_t>(size->height) * 4);
    if (!decodeJpegInto(jpeg, size->width, size->height,
                        JpegPlacement{argb.data(), size->width, size->height,
                                      static_cast<std::size_t>(size->width) * 4, 0, 0})) {
        return nullptr;
    }
    return std::make_shared<const DecodedImage>(size->width, size->height, std::move(argb));
}

std::shared_ptr<const DecodedImage> deferredJpeg(std::span<const std::uint8_t> jpeg) {
    const auto size = readJpegPictureSize(jpeg);
    if (!size) return nullptr;
    return std::make_shared<const DecodedImage>(size->width, size->height, jpeg);
}

} // namespace lumeport
