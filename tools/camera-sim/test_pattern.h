#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace lumeport::sim {

// The live-view picture of the simulated camera, easy to check in a test:
//   background          mid grey (128, 128, 128)
//   top-left block      red   (255, 0, 0),     W/8 x H/8 at (0, 0)
//   top-right block     green (0, 255, 0),     W/8 x H/8 at (7W/8, 0)
//   bottom-left block   blue  (0, 0, 255),     W/8 x H/8 at (0, 7H/8)
//   bottom-right block  white (255, 255, 255), W/8 x H/8 at (7W/8, 7H/8)
//   moving bar          yellow (255, 255, 0), W/32 wide, rows H/4 to 3H/4,
//                       left edge at (8 * frame) mod (W - W/32)
//   frame counter       six black digits on white, centred, from row H/32
struct TestPattern {
    static std::vector<std::uint8_t> rgb(int width, int height, std::uint64_t frame);
    // The pattern as a JPEG (quality 90); empty when encoding fails.
    static std::vector<std::uint8_t> jpeg(int width, int height, std::uint64_t frame);
    // A larger picture with the pattern of viewWidth x viewHeight in its
    // centre and a textured surround (a camera whose pictures are larger
    // than the display: the centre is what a client sees).
    static std::vector<std::uint8_t> framedJpeg(int width, int height, int viewWidth, int viewHeight,
                                                std::uint64_t frame);
    static int barLeft(int width, std::uint64_t frame);
    // The frame counter read back from a picture of the pattern (after
    // compression and colour conversion): isDark tells whether the pixel
    // at (x, y) is dark. Absent when a digit matches no glyph well.
    static std::optional<std::uint32_t> readCounter(int width, int height,
                                                    const std::function<bool(int x, int y)>& isDark);
};

} // namespace lumeport::sim
