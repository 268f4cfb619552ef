/*
 * Judges the frames that the camera tests receive. A frame is either compared byte for byte with
 * one of the fixed screens, or sampled at a few points to see whether it shows the simulator's
 * test pattern. Both checks return an assertion result whose message names the first difference
 * found.
 */
#include "frame_checks.h"

#include "display/display_pixel_buffer_list.h"
#include "display/display_size.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace lumeport::testing {

namespace {

struct Rgb {
    int r, g, b;
};

// Splits a 0xAARRGGBB value and drops the alpha: 0xFF804020 gives (128, 64, 32).
Rgb rgbAt(const PixelBuffer& buffer, int x, int y) {
    const std::uint32_t argb = buffer.pixel(x, y);
    return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF)};
}

// Each channel is compared by itself and the tolerance is inclusive: with 40, a 215 still passes
// for 255 and a 214 does not.
bool near(Rgb actual, Rgb expected, int tolerance) {
    return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance;
}

std::string describe(const char* what, int x, int y, Rgb actual) {
    char text[128];
    std::snprintf(text, sizeof(text), "%s at (%d, %d) is (%d, %d, %d)", what, x, y, actual.r, actual.g, actual.b);
    return text;
}

} // namespace

// The screen is made on the first call and kept, so later comparisons use the same buffer.
PixelBufferRef defaultScreen() {
    static const PixelBufferRef screen = DisplayPixelBufferList(kDisplaySize).defaultPixelBuffer();
    return screen;
}

PixelBufferRef highTemperatureScreen() {
    static const PixelBufferRef screen = DisplayPixelBufferList(kDisplaySize).highTemperaturePixelBuffer();
    return screen;
}

PixelBufferRef otherAppsScreen() {
    static const PixelBufferRef screen = DisplayPixelBufferList(kDisplaySize).otherAppsRunningPixelBuffer();
    return screen;
}

::testing::AssertionResult sameFrame(const PixelBufferRef& actual, const PixelBufferRef& expected) {
    if (!actual || !expected) return ::testing::AssertionFailure() << "no frame";
    if (actual->width() != expected->width() || actual->height() != expected->height())
        return ::testing::AssertionFailure() << "size " << actual->width() << "x" << actual->height() << ", expected "
                                             << expected->width() << "x" << expected->height();
    const auto a = actual->bytes();
    const auto b = expected->bytes();
    // The sizes are compared first, because memcmp reads a.size() bytes from both buffers.
    if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size()) != 0)
        return ::testing::AssertionFailure() << "the pixels differ";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult showsTestPattern(const PixelBufferRef& buffer, int frameWidth, int frameHeight) {
    if (!buffer) return ::testing::AssertionFailure() << "no frame";
    if (buffer->width() != 1024 || buffer->height() != 768)
        return ::testing::AssertionFailure() << "frame of " << buffer->width() << "x" << buffer->height();
    // The picture is expected centred in the display: 640x480 leaves 192 columns on the left and
    // 144 rows on top, 1024x768 leaves none.
    const int left = (buffer->width() - frameWidth) / 2;
    const int top = (buffer->height() - frameHeight) / 2;
    struct Probe {
        const char* what;
        int x, y;
        Rgb colour;
    };
    const int w = frameWidth;
    const int h = frameHeight;
    // The points lie a sixteenth in from the picture's edges and scale with it: for 640x480 the
    // red one is (40, 30), which is (232, 174) in the buffer.
    const Probe probes[] = {
        {"red block", w / 16, h / 16, {255, 0, 0}},
        {"green block", 15 * w / 16, h / 16, {0, 255, 0}},
        {"blue block", w / 16, 15 * h / 16, {0, 0, 255}},
        {"white block", 15 * w / 16, 15 * h / 16, {255, 255, 255}},
        {"grey background", w / 2, 15 * h / 16, {128, 128, 128}},
    };
    for (const Probe& probe : probes) {
        const Rgb actual = rgbAt(*buffer, left + probe.x, top + probe.y);
        if (!near(actual, probe.colour, 40))
            return ::testing::AssertionFailure() << describe(probe.what, left + probe.x, top + probe.y, actual);
    }
    // Only a picture smaller in both directions has this border. For 640x480 the points are (96,
    // 72) and (928, 384).
    if (left > 0 && top > 0) {
        for (auto [x, y] :
             {std::pair{left / 2, top / 2}, std::pair{buffer->width() - left / 2, top + frameHeight / 2}}) {
            // The border must be exactly opaque black, with no tolerance.
            if (buffer->pixel(x, y) != 0xFF000000u)
                return ::testing::AssertionFailure() << describe("black border", x, y, rgbAt(*buffer, x, y));
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace lumeport::testing
