// lumeport-yuyv-frame-kinds FILE [BUNDLE_DIR]: what each 1024 x 768 YUYV
// frame in FILE (frames one after the other, as a V4L2 reader writes them)
// shows, one line per frame: "default" (the extension's default screen,
// converted as the camera converts it, within rounding), "live" (the camera
// simulator's test pattern, full size or 640 x 480 centred) or "other". A
// last line counts them: "frames N default D live L other O". BUNDLE_DIR is
// the extension bundle whose default screen is meant (the staged one when
// not given).

#include "common/lp_const.h"
#include "display/client_frame_conversion.h"
#include "support/default_screen_bytes.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace lumeport;

constexpr std::uint32_t kWidth = kDisplayPixelWidth;
constexpr std::uint32_t kHeight = kDisplayPixelHeight;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 2;

struct Rgb {
    int r, g, b;
};

// BT.601 limited range, as webcams and the camera's conversion use it.
Rgb rgbAt(const std::uint8_t* frame, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* pair = frame + (std::size_t{y} * kWidth + (x & ~1u)) * 2;
    const int luma = (x & 1u) ? pair[2] : pair[0];
    const double c = 1.164 * (luma - 16), d = pair[1] - 128, e = pair[3] - 128;
    auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5); };
    return {clamp(c + 1.596 * e), clamp(c - 0.392 * d - 0.813 * e), clamp(c + 2.017 * d)};
}

bool near(const Rgb& actual, const Rgb& expected) {
    return std::abs(actual.r - expected.r) <= 40 && std::abs(actual.g - expected.g) <= 40 &&
           std::abs(actual.b - expected.b) <= 40;
}

// Red, green, blue and white corner blocks and a grey bottom centre.
bool showsTestPattern(const std::uint8_t* frame) {
    const std::uint32_t geometries[][4] = {{0, 0, kWidth, kHeight}, {192, 144, 640, 480}};
    for (const auto& [left, top, w, h] : geometries) {
        const struct {
            std::uint32_t x, y;
            Rgb colour;
        } probes[] = {{w / 16, h / 16, {255, 0, 0}},
                      {15 * w / 16, h / 16, {0, 255, 0}},
                      {w / 16, 15 * h / 16, {0, 0, 255}},
                      {15 * w / 16, 15 * h / 16, {255, 255, 255}},
                      {w / 2, 15 * h / 16, {128, 128, 128}}};
        bool all = true;
        for (const auto& probe : probes) all = all && near(rgbAt(frame, left + probe.x, top + probe.y), probe.colour);
        if (all) return true;
    }
    return false;
}

// Within rounding: no byte more than 2 off, as one conversion of the same
// picture gives.
bool sameWithinRounding(const std::uint8_t* frame, const std::vector<std::uint8_t>& reference) {
    for (std::size_t i = 0; i < kFrameBytes; ++i) {
        if (std::abs(frame[i] - reference[i]) > 2) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: lumeport-yuyv-frame-kinds FILE [EXTENSION_BUNDLE_DIR]\n";
        return 2;
    }
    const std::string bundle = argc == 3 ? argv[2] : LUMEPORT_EXTENSION_BUNDLE_DIR;
    const std::vector<std::uint8_t> argb = expectedDefaultScreen(bundle);
    if (argb.size() != std::size_t{kWidth} * kHeight * 4) {
        std::cerr << "no default screen in " << bundle << "\n";
        return 2;
    }
    const auto layout = clientFrameLayout(ClientPixelFormat::YUY2, kWidth, kHeight);
    std::vector<std::uint8_t> reference(kFrameBytes);
    if (!layout ||
        !convertArgbFrame(ArgbFrame{argb.data(), std::size_t{kWidth} * 4, kWidth, kHeight}, ClientPixelFormat::YUY2,
                          planesIn(reference.data(), *layout))) {
        std::cerr << "cannot convert the default screen\n";
        return 2;
    }

    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    std::vector<std::uint8_t> frame(kFrameBytes);
    std::size_t frames = 0, defaults = 0, live = 0, other = 0;
    while (in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
        ++frames;
        if (sameWithinRounding(frame.data(), reference)) {
            ++defaults;
            std::cout << "default\n";
        } else if (showsTestPattern(frame.data())) {
            ++live;
            std::cout << "live\n";
        } else {
            ++other;
            std::cout << "other\n";
        }
    }
    std::cout << "frames " << frames << " default " << defaults << " live " << live << " other " << other << "\n";
    return 0;
}
