#pragma once

// The picture the test feeder sends into the virtual camera's sink: 1024 x
// 768 opaque ARGB where every row and column differs, so that a shifted,
// cropped, scaled or colour-swapped copy never equals it.

#include "common/lp_const.h"

#include <cstdint>
#include <vector>

namespace lumeport {

inline std::vector<std::uint8_t> feederPattern() {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kDisplayPixelWidth) * kDisplayPixelHeight * 4);
    std::size_t at = 0;
    for (int y = 0; y < kDisplayPixelHeight; ++y) {
        for (int x = 0; x < kDisplayPixelWidth; ++x) {
            bytes[at++] = 0xFF;                                                         // alpha
            bytes[at++] = static_cast<std::uint8_t>(x);                                 // red
            bytes[at++] = static_cast<std::uint8_t>(y);                                 // green
            bytes[at++] = static_cast<std::uint8_t>((x >> 8) * 64 + (y >> 8) * 16 + 3); // blue
        }
    }
    return bytes;
}

} // namespace lumeport
