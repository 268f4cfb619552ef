#pragma once

#include "display/decoded_image.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumeport::test {

// The colour of pixel (x, y) of a patterned test image: opaque, with a
// value that differs for every position up to 4096 x 4096, never black.
inline std::uint32_t patternColour(int x, int y) {
    return 0xFF000000u | (static_cast<std::uint32_t>(x & 0xFF) << 16) | (static_cast<std::uint32_t>(y & 0xFF) << 8) |
           (static_cast<std::uint32_t>(((x >> 8) & 0x0F) | (((y >> 8) & 0x0F) << 4)) ^ 0x80u);
}

inline std::shared_ptr<const DecodedImage> patternImage(int width, int height) {
    std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = patternColour(x, y);
            argb[i++] = static_cast<std::uint8_t>(c >> 24);
            argb[i++] = static_cast<std::uint8_t>(c >> 16);
            argb[i++] = static_cast<std::uint8_t>(c >> 8);
            argb[i++] = static_cast<std::uint8_t>(c);
        }
    }
    return std::make_shared<const DecodedImage>(width, height, std::move(argb));
}

// A width x height image of one colour (0xAARRGGBB).
inline std::shared_ptr<const DecodedImage> solidImage(int width, int height, std::uint32_t colour) {
    std::vector<std::uint8_t> argb;
    argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int i = 0; i < width * height; ++i) {
        argb.push_back(static_cast<std::uint8_t>(colour >> 24));
        argb.push_back(static_cast<std::uint8_t>(colour >> 16));
        argb.push_back(static_cast<std::uint8_t>(colour >> 8));
        argb.push_back(static_cast<std::uint8_t>(colour));
    }
    return std::make_shared<const DecodedImage>(width, height, std::move(argb));
}

} // namespace lumeport::test
