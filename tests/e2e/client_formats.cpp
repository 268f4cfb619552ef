/*
 * Turns a picture into the exact bytes each pixel layout should hold, reads colours back out of
 * such frames, and traces a byte to the pixels it describes. referenceFrame stores brightness or
 * packed colour pixel by pixel and then fills in chroma block by block; colourAt and pixelsOfByte
 * walk the same offsets the other way. Those three and frameBytes must agree on where each plane
 * starts, so a layout change has to reach all of them. Rows are packed without padding, and the
 * chroma arithmetic relies on even sides. No state is kept between calls.
 */
#include "e2e/client_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumeport::e2e {

namespace {

// Unrounded values: rounding happens once, when byte() stores a sample.
struct Yuv {
    double y, u, v;
};

// Takes channels in 0..255. White sums the Y factors to 219 and gives 16 + 219 = 235; the U and V
// factors each sum to 0, so every grey lands on 128.
Yuv toYuv(double r, double g, double b) {
    return {16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255, 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255,
            128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255};
}

// Rounds to the nearest integer before limiting. The bounds are long because std::lround returns
// long and std::clamp needs one type.
int clampByte(double value) { return static_cast<int>(std::clamp(std::lround(value), 0L, 255L)); }

// The factor 1.164383 is 255 / 219, which stretches Y 16..235 back to 0..255. Y, U and V chosen
// freely can leave the RGB range: Y 235 with V 240 gives a red of about 434, which clampByte cuts
// to 255.
Rgb toRgb(int y, int u, int v) {
    const double luma = 1.164383 * (y - 16);
    return {clampByte(luma + 1.596027 * (v - 128)), clampByte(luma - 0.391762 * (u - 128) - 0.812968 * (v - 128)),
            clampByte(luma + 2.017232 * (u - 128))};
}

// Mean colour of the screen's pixels in [x, x + w) x [y, y + h), as Y, U, V.
Yuv meanYuv(const ArgbImage& screen, int x, int y, int w, int h) {
    // Averages in RGB and converts once. The matrix is linear, so this equals the mean of the
    // converted pixels, with no rounding in between. The block has to lie inside the screen.
    double r = 0, g = 0, b = 0;
    for (int row = y; row < y + h; ++row) {
        for (int column = x; column < x + w; ++column) {
            const std::uint32_t argb = screen.pixel(column, row);
            r += (argb >> 16) & 0xFF;
            g += (argb >> 8) & 0xFF;
            b += argb & 0xFF;
        }
    }
    const double n = w * h;
    return toYuv(r / n, g / n, b / n);
}

std::uint8_t byte(double value) { return static_cast<std::uint8_t>(clampByte(value)); }

} // namespace

// At 640x480 this gives 1228800 bytes for the four-byte layouts, 614400 for YUY2 and 460800 for
// NV12 and I420, whose two chroma planes hold a quarter of the pixels each.
std::size_t ClientFormat::frameBytes(int width, int height) const {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    switch (layout) {
        case PlaneLayout::Rgba:
        case PlaneLayout::Argb:
        case PlaneLayout::Bgrx: return pixels * 4;
        case PlaneLayout::Yuy2: return pixels * 2;
        case PlaneLayout::Nv12:
        case PlaneLayout::I420: return pixels * 3 / 2;
    }
    return 0;
}

// Searches kClientFormats alone, so "RGBA" finds nothing. The pointer refers to the array's own
// element, which lets callers compare formats by address.
const ClientFormat* clientFormatNamed(const std::string& name) {
    for (const ClientFormat& format : kClientFormats) {
        if (name == format.name) return &format;
    }
    return nullptr;
}

std::string ClientMode::name() const {
    std::string text =
        std::string(format ? format->name : "any") + " " + std::to_string(width) + "x" + std::to_string(height);
    // A rate of 0 means any, so the name leaves it out.
    if (framesPerSecond > 0) text += "@" + std::to_string(framesPerSecond);
    return text;
}

// Offsets are not checked: frame must hold frameBytes(width, height) bytes and (x, y) must lie
// inside it.
Rgb colourAt(const ClientFormat& format, const std::vector<std::uint8_t>& frame, int width, int height, int x, int y) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t pixel =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    // Two columns and two rows share a chroma sample: at width 640, pixel (5, 3) uses sample 1 *
    // 320 + 2 = 322.
    const std::size_t chroma420 =
        static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(width / 2) + static_cast<std::size_t>(x / 2);
    switch (format.layout) {
        case PlaneLayout::Rgba: return {frame[pixel * 4], frame[pixel * 4 + 1], frame[pixel * 4 + 2]};
        case PlaneLayout::Argb: return {frame[pixel * 4 + 1], frame[pixel * 4 + 2], frame[pixel * 4 + 3]};
        case PlaneLayout::Bgrx: return {frame[pixel * 4 + 2], frame[pixel * 4 + 1], frame[pixel * 4]};
        case PlaneLayout::Yuy2: {
            // Y0 U Y1 V for each pair of pixels.
            const std::size_t pair = (pixel / 2) * 4;
            // Pixel 5 of the first row has its pair at byte 8, so Y is byte 10, U byte 9 and V
            // byte 11. An even width keeps pairs from straddling two rows.
            return toRgb(frame[pair + static_cast<std::size_t>(x % 2) * 2], frame[pair + 1], frame[pair + 3]);
        }
        case PlaneLayout::Nv12:
            return toRgb(frame[pixel], frame[pixels + chroma420 * 2], frame[pixels + chroma420 * 2 + 1]);
        case PlaneLayout::I420:
            // The U plane follows the brightness plane and takes a quarter of its size, so V
            // starts at pixels * 5 / 4: 384000 at 640x480.
            return toRgb(frame[pixel], frame[pixels + chroma420], frame[pixels * 5 / 4 + chroma420]);
    }
    return {};
}

std::vector<std::uint8_t> referenceFrame(const ClientFormat& format, const PixelBuffer& screen) {
    return referenceFrame(format, argbImageOf(screen));
}

std::vector<std::uint8_t> referenceFrame(const ClientFormat& format, const ArgbImage& screen) {
    const int width = screen.width, height = screen.height;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> frame(format.frameBytes(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t argb = screen.pixel(x, y);
            const std::size_t pixel =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            const auto a = static_cast<std::uint8_t>(argb >> 24), r = static_cast<std::uint8_t>(argb >> 16),
                       g = static_cast<std::uint8_t>(argb >> 8), b = static_cast<std::uint8_t>(argb);
            switch (format.layout) {
                case PlaneLayout::Rgba:
                    frame[pixel * 4] = r, frame[pixel * 4 + 1] = g, frame[pixel * 4 + 2] = b, frame[pixel * 4 + 3] = a;
                    break;
                case PlaneLayout::Argb:
                    frame[pixel * 4] = a, frame[pixel * 4 + 1] = r, frame[pixel * 4 + 2] = g, frame[pixel * 4 + 3] = b;
                    break;
                case PlaneLayout::Bgrx:
                    frame[pixel * 4] = b, frame[pixel * 4 + 1] = g, frame[pixel * 4 + 2] = r, frame[pixel * 4 + 3] = a;
                    break;
                // Brightness takes the even bytes; the odd ones wait for the chroma pass below.
                case PlaneLayout::Yuy2: frame[pixel * 2] = byte(toYuv(r, g, b).y); break;
                case PlaneLayout::Nv12:
                case PlaneLayout::I420: frame[pixel] = byte(toYuv(r, g, b).y); break;
            }
        }
    }
    // Chroma: the mean over the pixels each sample covers.
    if (format.layout == PlaneLayout::Yuy2) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; x += 2) {
                // Reads column x + 1 as well, hence the need for an even width.
                const Yuv mean = meanYuv(screen, x, y, 2, 1);
                const std::size_t pair =
                    (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 2;
                frame[pair + 1] = byte(mean.u);
                frame[pair + 3] = byte(mean.v);
            }
        }
    } else if (format.layout == PlaneLayout::Nv12 || format.layout == PlaneLayout::I420) {
        for (int y = 0; y < height; y += 2) {
            for (int x = 0; x < width; x += 2) {
                const Yuv mean = meanYuv(screen, x, y, 2, 2);
                const std::size_t sample = static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(width / 2) +
                                           static_cast<std::size_t>(x / 2);
                if (format.layout == PlaneLayout::Nv12) {
                    frame[pixels + sample * 2] = byte(mean.u);
                    frame[pixels + sample * 2 + 1] = byte(mean.v);
                } else {
                    frame[pixels + sample] = byte(mean.u);
                    frame[pixels * 5 / 4 + sample] = byte(mean.v);
                }
            }
        }
    }
    return frame;
}

FrameRect pixelsOfByte(const ClientFormat& format, int width, int height, std::size_t offset) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto at = [width](std::size_t pixel) {
        // Undoes row * width + column: at width 640, pixel 645 is (5, 1).
        return FrameRect{static_cast<int>(pixel % static_cast<std::size_t>(width)),
                         static_cast<int>(pixel / static_cast<std::size_t>(width)), 1, 1};
    };
    // The 2 x 2 block of 4:2:0 chroma sample number sample.
    const auto block = [width](std::size_t sample) {
        // At width 640, sample 322 is row 1, column 2, so its block starts at (4, 2) and covers
        // the pixel (5, 3) that colourAt reads with it.
        const std::size_t row = sample / static_cast<std::size_t>(width / 2);
        const std::size_t column = sample % static_cast<std::size_t>(width / 2);
        return FrameRect{static_cast<int>(column * 2), static_cast<int>(row * 2), 2, 2};
    };
    switch (format.layout) {
        case PlaneLayout::Rgba:
        case PlaneLayout::Argb:
        case PlaneLayout::Bgrx: return at(offset / 4);
        case PlaneLayout::Yuy2: {
            FrameRect pair = at((offset / 4) * 2);
            // Even bytes are brightness and belong to one pixel, odd ones are chroma and belong to
            // both. Byte 10 gives pixel 5 alone, byte 11 gives pixels 4 and 5.
            if (offset % 2 == 0) {
                pair.x += static_cast<int>((offset % 4) / 2);
            } else {
                pair.width = 2;
            }
            return pair;
        }
        case PlaneLayout::Nv12:
            if (offset < pixels) return at(offset);
            // U and V alternate, so two neighbouring bytes lead to the same block.
            return block((offset - pixels) / 2);
        case PlaneLayout::I420:
            if (offset < pixels) return at(offset);
            if (offset < pixels * 5 / 4) return block(offset - pixels);
            return block(offset - pixels * 5 / 4);
    }
    return {};
}

std::size_t bytesOff(const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& reference, int tolerance,
                     std::size_t* firstOffset) {
    // Frames of unequal size count as wholly different, and firstOffset is left untouched.
    if (frame.size() != reference.size()) return std::max(frame.size(), reference.size());
    std::size_t off = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (std::abs(frame[i] - reference[i]) > tolerance) {
            // The count goes up before firstOffset is tested, so a null pointer does not stop the
            // counting.
            if (off++ == 0 && firstOffset) *firstOffset = i;
        }
    }
    return off;
}

} // namespace lumeport::e2e
