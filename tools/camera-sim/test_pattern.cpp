/*
 * Draws the numbered test picture, compresses it with TurboJPEG and reads the number back from a
 * decoded picture. rgb() paints everything on a Canvas; jpeg() encodes the result as it is, while
 * framedJpeg() first copies it into the middle of a larger textured picture. readCounter() uses
 * the same glyph table as rgb() and repeats its digit geometry, so a change to scale, spacing or
 * position must be made in both.
 */
#include "test_pattern.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <string>

namespace lumeport::sim {

namespace {

// 5x7 digits, one row per byte, bit 4 is the leftmost column.
constexpr std::array<std::array<std::uint8_t, 7>, 10> kDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

// Rows of RGB triples from the top, without padding. pixels must already hold width * height * 3
// bytes, because fill() indexes it without resizing.
struct Canvas {
    int width;
    int height;
    std::vector<std::uint8_t> pixels;

    void fill(int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Both loops are clipped to the canvas, so a rectangle partly outside paints only its
        // visible part. A 32-pixel-wide picture needs this: its 36 pixels of digits start at x =
        // -2.
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
                std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
    }
};

// Quality 90, 4:2:0; empty when encoding fails.
std::vector<std::uint8_t> encodeJpeg(const std::vector<std::uint8_t>& pixels, int width, int height) {
    tjhandle handle = tjInitCompress();
    if (!handle) return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Pitch 0 tells TurboJPEG that the rows are packed without padding. It allocates the output
    // itself because out is null, so the buffer has to be released with tjFree().
    int rc = tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    std::vector<std::uint8_t> result;
    // Copied before the library's buffer is freed; on failure the result stays empty.
    if (rc == 0) result.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return result;
}

} // namespace

int TestPattern::barLeft(int width, std::uint64_t frame) {
    // For width 640 the travel is 620: frame 77 puts the bar at 616 and frame 78 wraps to 4, so
    // the bar never leaves the picture. The test below avoids a modulo by zero for an empty width.
    const int travel = width - width / 32;
    return travel > 0 ? static_cast<int>((8 * frame) % static_cast<std::uint64_t>(travel)) : 0;
}

std::optional<std::uint32_t> TestPattern::readCounter(int width, int height,
                                                      const std::function<bool(int x, int y)>& isDark) {
    // The layout of rgb(): six glyphs of 5x7 cells of scale pixels.
    constexpr int kDigitCount = 6;
    // For 640x480 the scale is 5, the text is 180 pixels wide, and the first digit starts at x =
    // 230, y = 15.
    const int scale = std::max(1, height / 96);
    const int textWidth = kDigitCount * 6 * scale;
    const int left = (width - textWidth) / 2;
    const int top = height / 32;
    std::uint32_t value = 0;
    for (int i = 0; i < kDigitCount; ++i) {
        int best = -1;
        // One more than the 35 cells of a glyph, so the first digit tried always replaces it.
        int bestMisses = 36;
        for (int digit = 0; digit < 10; ++digit) {
            int misses = 0;
            for (int row = 0; row < 7; ++row) {
                for (int column = 0; column < 5; ++column) {
                    const bool ink = (kDigits[static_cast<std::size_t>(digit)][static_cast<std::size_t>(row)] &
                                      (0x10 >> column)) != 0;
                    // Samples the middle of each cell, away from edges that compression blurs. In
                    // a 640x480 picture the first cell is read at (232, 17).
                    const int x = left + i * 6 * scale + column * scale + scale / 2;
                    const int y = top + row * scale + scale / 2;
                    if (isDark(x, y) != ink) ++misses;
                }
            }
            // The strict comparison keeps the lower digit when two match equally well.
            if (misses < bestMisses) {
                bestMisses = misses;
                best = digit;
            }
        }
        // A clean glyph matches exactly; allow a cell or two of noise.
        if (best < 0 || bestMisses > 2) return std::nullopt;
        // Leading zeros vanish: 000042 reads as 42. The value is the frame number modulo 1000000,
        // not the full frame number.
        value = value * 10 + static_cast<std::uint32_t>(best);
    }
    return value;
}

std::vector<std::uint8_t> TestPattern::rgb(int width, int height, std::uint64_t frame) {
    Canvas canvas{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 128)};
    const int bw = width / 8;
    const int bh = height / 8;
    canvas.fill(0, 0, bw, bh, 255, 0, 0);
    canvas.fill(width - bw, 0, bw, bh, 0, 255, 0);
    canvas.fill(0, height - bh, bw, bh, 0, 0, 255);
    canvas.fill(width - bw, height - bh, bw, bh, 255, 255, 255);
    canvas.fill(barLeft(width, frame), height / 4, width / 32, height / 2, 255, 255, 0);

    // Frame 1000042 becomes "42" and is padded to "000042". The modulo keeps the text to six
    // digits, so the padding count cannot go below zero.
    std::string digits = std::to_string(frame % 1000000);
    digits.insert(0, 6 - digits.size(), '0');
    const int scale = std::max(1, height / 96);
    const int textWidth = static_cast<int>(digits.size()) * 6 * scale;
    const int left = (width - textWidth) / 2;
    const int top = height / 32;
    // The white panel leaves one cell of margin on each side; on the right it is the empty sixth
    // column of the last digit.
    canvas.fill(left - scale, top - scale, textWidth + scale, 9 * scale, 255, 255, 255);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto& glyph = kDigits[static_cast<std::size_t>(digits[i] - '0')];
        for (int row = 0; row < 7; ++row) {
            for (int column = 0; column < 5; ++column) {
                if (glyph[static_cast<std::size_t>(row)] & (0x10 >> column))
                    canvas.fill(left + static_cast<int>(i) * 6 * scale + column * scale, top + row * scale, scale,
                                scale, 0, 0, 0);
            }
        }
    }
    return canvas.pixels;
}

std::vector<std::uint8_t> TestPattern::jpeg(int width, int height, std::uint64_t frame) {
    return encodeJpeg(rgb(width, height, frame), width, height);
}

std::vector<std::uint8_t> TestPattern::framedJpeg(int width, int height, int viewWidth, int viewHeight,
                                                  std::uint64_t frame) {
    // A view larger than the picture would give negative offsets and copy outside the buffer.
    if (viewWidth > width || viewHeight > height) return {};
    // The surround has detail in every block, as a photograph would, so
    // decoding it costs what a real picture of that size costs.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            // Red rises from left to right and green from top to bottom. Blue changes every 3
            // columns and 5 rows, in steps of 36 from 0 to 216, which gives the fine detail.
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>(((x / 3 + y / 5) % 7) * 36);
        }
    }
    const std::vector<std::uint8_t> view = rgb(viewWidth, viewHeight, frame);
    const int left = (width - viewWidth) / 2;
    const int top = (height - viewHeight) / 2;
    const std::size_t viewRow = static_cast<std::size_t>(viewWidth) * 3;
    for (int y = 0; y < viewHeight; ++y) {
        // Whole rows can be copied because both buffers are packed RGB; left and top move each row
        // to the centre.
        std::copy_n(&view[static_cast<std::size_t>(y) * viewRow], viewRow,
                    &pixels[(static_cast<std::size_t>(top + y) * width + left) * 3]);
    }
    return encodeJpeg(pixels, width, height);
}

} // namespace lumeport::sim
