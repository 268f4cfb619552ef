// What recognising the status screens costs the thread that feeds the
// outputs: on a live frame (every frame while the camera shows live view),
// on a status frame whose drawing is kept, and the first call, which
// decodes every screen of the bundle to take its fingerprints.

#include "common/bundle.h"
#include "display/display_pixel_buffer_list.h"
#include "display/drawn_screens.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using lumeport::ArgbFrame;
using lumeport::FrameSize;

constexpr FrameSize kWide{1280, 720};

std::vector<std::uint8_t> liveFrame() {
    std::vector<std::uint8_t> pixels(1024 * 768 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0xFF;
        pixels[i + 1] = static_cast<std::uint8_t>(i >> 4);
        pixels[i + 2] = static_cast<std::uint8_t>(i >> 12);
        pixels[i + 3] = static_cast<std::uint8_t>(i * 7);
    }
    return pixels;
}

std::vector<std::uint8_t> statusFrame(lumeport::StatusScreen screen) {
    const auto buffer = lumeport::DisplayPixelBufferList(lumeport::kDisplaySize).pixelBuffer(screen);
    return {buffer->bytes().begin(), buffer->bytes().end()};
}

void BM_LiveFrame(benchmark::State& state) {
    lumeport::DrawnScreens screens(lumeport::Bundle::current());
    const auto pixels = liveFrame();
    const ArgbFrame frame{pixels.data(), 1024 * 4, 1024, 768};
    screens.screenAt(frame, kWide);
    for (auto _ : state) benchmark::DoNotOptimize(screens.screenAt(frame, kWide));
}
BENCHMARK(BM_LiveFrame)->Unit(benchmark::kNanosecond);

void BM_StatusFrame(benchmark::State& state) {
    lumeport::DrawnScreens screens(lumeport::Bundle::current());
    const auto pixels = statusFrame(lumeport::StatusScreen::CardError);
    const ArgbFrame frame{pixels.data(), 1024 * 4, 1024, 768};
    if (!screens.screenAt(frame, kWide)) state.SkipWithError("the screen is not recognised");
    for (auto _ : state) benchmark::DoNotOptimize(screens.screenAt(frame, kWide));
}
BENCHMARK(BM_StatusFrame)->Unit(benchmark::kMicrosecond);

void BM_FirstCall(benchmark::State& state) {
    const auto pixels = liveFrame();
    const ArgbFrame frame{pixels.data(), 1024 * 4, 1024, 768};
    for (auto _ : state) {
        lumeport::DrawnScreens screens(lumeport::Bundle::current());
        benchmark::DoNotOptimize(screens.screenAt(frame, kWide));
    }
}
BENCHMARK(BM_FirstCall)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
