#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumeport {

class DecodedImage;

// Drawing over the memory of a pixel buffer being made: 32-bit ARGB,
// premultiplied alpha, bytes alpha, red, green, blue. Coordinates are in
// pixels with the origin at the top-left corner and y growing downwards,
// the order of the rows in memory. Drawing is clipped to the bitmap.
class BitmapContext {
public:
    BitmapContext(std::span<std::uint8_t> data, int width, int height, std::size_t bytesPerRow);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::span<std::uint8_t> data() { return data_; }

    // Sets every pixel of the rectangle to colour (0xAARRGGBB, premultiplied).
    void fillRect(int x, int y, int width, int height, std::uint32_t colour);

    // Sets every pixel outside the rectangle to colour; the whole bitmap
    // when the rectangle lies outside it.
    void fillOutside(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height, std::uint32_t colour);

    // Pixel position of a drawing coordinate: rounded down, and kept far
    // outside the bitmap when it is huge.
    static std::int64_t pixelPosition(double value);

    // Draws the image at its natural size with its top-left corner at
    // (x, y), composited over what is there. The image is copied pixel for
    // pixel, never resampled: a fractional position is rounded down, so each
    // image pixel lands on the bitmap pixel that holds its top-left corner.
    // Image pixels are taken as straight (not premultiplied) alpha. A JPEG
    // image is decoded straight into the bitmap, only the part inside it.
    void drawImage(const DecodedImage& image, double x, double y);

private:
    std::span<std::uint8_t> data_;
    int width_;
    int height_;
    std::size_t bytesPerRow_;
};

} // namespace lumeport
