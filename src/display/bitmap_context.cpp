/*
 * Paints rectangles and images into a caller-supplied pixel buffer of four bytes per pixel, alpha
 * first. Each drawing call works out the visible part of its area in 64-bit arithmetic and returns
 * early when nothing is left. Fills overwrite what is there, while images with transparency are
 * blended row by row. The buffer is borrowed and its size is not checked here: it has to cover
 * height rows of bytesPerRow bytes and outlive the context.
 */
#include "display/bitmap_context.h"

#include "display/decoded_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumeport {

namespace {

constexpr std::size_t kBytesPerPixel = 4;

// Far outside any bitmap, yet small enough that sums of it and a bitmap
// dimension cannot overflow.
constexpr double kPositionLimit = 1e12;


// Multiplies two 0..255 values as fractions of 255, rounding to nearest: scale(200, 128) is (25600
// + 127) / 255 = 100. Scaling by 255 returns the value unchanged.
std::uint8_t scale(unsigned value, unsigned alpha) { return static_cast<std::uint8_t>((value * alpha + 127) / 255); }

bool isOpaque(const std::uint8_t* argb, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        if (argb[i * kBytesPerPixel] != 0xFF) return false;
    }
    return true;
}

// Source over destination: the source in straight alpha, the destination
// premultiplied.
void compositeOver(std::uint8_t* dest, const std::uint8_t* source, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, dest += kBytesPerPixel, source += kBytesPerPixel) {
        const unsigned alpha = source[0];
        if (alpha == 0xFF) {
            std::memcpy(dest, source, kBytesPerPixel);
            continue;
        }
        const unsigned rest = 0xFF - alpha;
        // Source alpha 128 over an opaque pixel gives 128 + scale(255, 127) = 255, so opaque stays
        // opaque. For a colour of 200 over 100 the result is 100 + 50 = 150. The sums fit a byte
        // as long as the destination's colours do not exceed its alpha.
        dest[0] = static_cast<std::uint8_t>(alpha + scale(dest[0], rest));
        for (int c = 1; c < 4; ++c) {
            dest[c] = static_cast<std::uint8_t>(scale(source[c], alpha) + scale(dest[c], rest));
        }
    }
}

} // namespace

std::int64_t BitmapContext::pixelPosition(double value) {
    // NaN passes through clamp() unchanged, and converting it to an integer is undefined, so it is
    // handled first.
    if (std::isnan(value)) return 0;
    // Floor rather than truncation keeps steps even across zero: -0.5 becomes -1, not 0.
    return static_cast<std::int64_t>(std::floor(std::clamp(value, -kPositionLimit, kPositionLimit)));
}

BitmapContext::BitmapContext(std::span<std::uint8_t> data, int width, int height, std::size_t bytesPerRow)
    : data_(data), width_(width), height_(height), bytesPerRow_(bytesPerRow) {}

void BitmapContext::fillRect(int x, int y, int width, int height, std::uint32_t colour) {
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    // Widened before adding, so x + width cannot overflow an int. With x = -5 and width = 20 the
    // visible columns are 0 to 14.
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, width_);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, height_);
    if (left >= right || top >= bottom) return;

    // The colour's top byte is alpha and goes first in memory, whatever the machine's byte order.
    // It is stored as given, without blending or premultiplying.
    const std::uint8_t pixel[kBytesPerPixel] = {
        static_cast<std::uint8_t>(colour >> 24), static_cast<std::uint8_t>(colour >> 16),
        static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour)};
    const auto span = static_cast<std::size_t>(right - left) * kBytesPerPixel;
    std::uint8_t* first = data_.data() + static_cast<std::size_t>(top) * bytesPerRow_ +
                          static_cast<std::size_t>(left) * kBytesPerPixel;
    // Paint the first row, then copy it to the others.
    for (std::size_t offset = 0; offset < span; offset += kBytesPerPixel) {
        std::memcpy(first + offset, pixel, kBytesPerPixel);
    }
    for (std::int64_t row = top + 1; row < bottom; ++row) {
        std::memcpy(first + static_cast<std::size_t>(row - top) * bytesPerRow_, first, span);
    }
}

void BitmapContext::fillOutside(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                                std::uint32_t colour) {
    const auto clampX = [this](std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, width_)); };
    const auto clampY = [this](std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, height_)); };
    const int left = clampX(x), right = clampX(x + width), top = clampY(y), bottom = clampY(y + height);
    // The inner rectangle does not touch the bitmap, so all of it counts as outside.
    if (left >= right || top >= bottom) {
        fillRect(0, 0, width_, height_, colour);
        return;
    }
    // The top and bottom bands take the full width and the side bands only the rows between, so no
    // pixel is painted twice. For a 100x50 bitmap and a 60x30 area at (20, 10), that is two 100x10
    // bands and two 20x30 ones. Empty bands are dropped by fillRect().
    fillRect(0, 0, width_, top, colour);
    fillRect(0, bottom, width_, height_ - bottom, colour);
    fillRect(0, top, left, bottom - top, colour);
    fillRect(right, top, width_ - right, bottom - top, colour);
}

void BitmapContext::drawImage(const DecodedImage& image, double x, double y) {
    const std::int64_t originX = pixelPosition(x);
    const std::int64_t originY = pixelPosition(y);
    const std::int64_t left = std::max<std::int64_t>(originX, 0);
    const std::int64_t top = std::max<std::int64_t>(originY, 0);
    const std::int64_t right = std::min<std::int64_t>(originX + image.width(), width_);
    const std::int64_t bottom = std::min<std::int64_t>(originY + image.height(), height_);
    if (left >= right || top >= bottom) return;
    // A JPEG is opaque: decoded straight over what is there. One that does
    // not decode leaves its area as it was.
    if (image.isJpeg()) {
        // The unclipped origin is passed on, since the decoder needs to know where the whole
        // picture lies, not just its visible part.
        image.decodeInto(data_.data(), width_, height_, bytesPerRow_, originX, originY);
        return;
    }
    // A picture whose pixel data is shorter than its size claims draws nothing.
    if (image.argb().size() <
        static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) * kBytesPerPixel) {
        return;
    }

    const auto pixels = static_cast<std::size_t>(right - left);
    const std::size_t sourceRowBytes = static_cast<std::size_t>(image.width()) * kBytesPerPixel;
    // Skips the rows and columns cut off at the top and left: an image drawn at x = -3 starts with
    // its fourth column.
    const std::uint8_t* source = image.argb().data() + static_cast<std::size_t>(top - originY) * sourceRowBytes +
                                 static_cast<std::size_t>(left - originX) * kBytesPerPixel;
    std::uint8_t* dest = data_.data() + static_cast<std::size_t>(top) * bytesPerRow_ +
                         static_cast<std::size_t>(left) * kBytesPerPixel;
    for (std::int64_t row = top; row < bottom; ++row, source += sourceRowBytes, dest += bytesPerRow_) {
        // Decoded JPEG frames are opaque throughout: a straight copy.
        if (isOpaque(source, pixels)) {
            std::memcpy(dest, source, pixels * kBytesPerPixel);
        } else {
            compositeOver(dest, source, pixels);
        }
    }
}

} // namespace lumeport
