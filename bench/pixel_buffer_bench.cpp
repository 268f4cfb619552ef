/*
 * Times the making of a display-size PixelBuffer, from a decoded image and from no image at all.
 * The source image is built ahead of the timed loop, so the loop covers only the creation and
 * release of the buffer.
 */
#include "display/decoded_image.h"
#include "display/display_size.h"
#include "display/pixel_buffer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

std::shared_ptr<const lumeport::DecodedImage> greyImage(int width, int height) {
    std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        argb[i] = 0xFF;
        // The grey level is the pixel's index modulo 256: pixel 255 is white and pixel 256 black
        // again. The byte before it is alpha, kept opaque.
        argb[i + 1] = argb[i + 2] = argb[i + 3] = static_cast<std::uint8_t>(i / 4);
    }
    return std::make_shared<const lumeport::DecodedImage>(width, height, std::move(argb));
}

// A live frame of the display size, or a smaller one with a black border:
// one fresh 1024x768 buffer per call.
void BM_CreateFromImage(benchmark::State& state) {
    const auto image = greyImage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        auto buffer = lumeport::PixelBuffer::create(image, lumeport::kDisplaySize);
        benchmark::DoNotOptimize(buffer->bytes().data());
    }
    // Counts the bytes of the output, 3145728 a call, also for the 640x480 source, so both sizes
    // report on the same scale.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024 * 768 * 4);
}
BENCHMARK(BM_CreateFromImage)->Args({1024, 768})->Args({640, 480})->Unit(benchmark::kMicrosecond);

void BM_CreateBlack(benchmark::State& state) {
    for (auto _ : state) {
        auto buffer = lumeport::PixelBuffer::create(nullptr, lumeport::kDisplaySize);
        benchmark::DoNotOptimize(buffer->bytes().data());
    }
}
BENCHMARK(BM_CreateBlack)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
