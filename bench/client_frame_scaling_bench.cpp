// What a frame of another size than the native one costs a video
// application's stream: the scaling of the 1024 x 768 ARGB frame to
// 1280 x 720 (fitted on black or filling the frame) and to 640 x 480, once
// per frame and size, and then the conversion of a frame of each size into
// each pixel format the application can negotiate. The last argument is the
// number of frames rotated through: 1 (in the cache) or 24 (from memory).
//
//   build/test-bundle/bin/bench_client_frame_scaling

#include "common/lp_const.h"
#include "display/client_frame_conversion.h"
#include "display/client_video_modes.h"
#include "display/frame_scaling.h"
#include "support/feeder_pattern.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace lumeport;

constexpr ClientPixelFormat kFormats[] = {ClientPixelFormat::ARGB, ClientPixelFormat::BGRx, ClientPixelFormat::YUY2,
                                         ClientPixelFormat::NV12, ClientPixelFormat::I420};
constexpr const char* kNames[] = {"ARGB", "BGRx", "YUY2", "NV12", "I420"};
static_assert(std::size(kClientFrameSizes) == 3);

ArgbFrame nativeFrame(const std::vector<std::uint8_t>& pixels) {
    return {pixels.data(), std::size_t{kNativeFrameSize.width} * 4, kNativeFrameSize.width, kNativeFrameSize.height};
}

// Scaling the native frame to 1280x720 fit, 1280x720 fill, 640x480.
void BM_ScaleFrame(benchmark::State& state) {
    const FrameSize size = kClientFrameSizes[state.range(0)];
    const auto fit = static_cast<PictureFit>(state.range(1));
    const auto rotation = static_cast<std::size_t>(state.range(2));
    const std::size_t stride = std::size_t{size.width} * 4;
    std::vector<std::vector<std::uint8_t>> sources(rotation, feederPattern());
    std::vector<std::vector<std::uint8_t>> destinations(rotation, std::vector<std::uint8_t>(stride * size.height));
    std::size_t next = 0;
    for (auto _ : state) {
        scaleArgbFrame(nativeFrame(sources[next]),
                       ArgbDestination{destinations[next].data(), stride, size.width, size.height}, fit);
        benchmark::DoNotOptimize(destinations[next].data());
        benchmark::ClobberMemory();
        next = (next + 1) % rotation;
    }
    state.SetLabel(frameSizeName(size) + " " + pictureFitName(fit));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kNativeFrameSize.width *
                            kNativeFrameSize.height * 4);
}
BENCHMARK(BM_ScaleFrame)
    ->Args({1, static_cast<int>(PictureFit::Fit), 1})
    ->Args({1, static_cast<int>(PictureFit::Fill), 1})
    ->Args({2, static_cast<int>(PictureFit::Fit), 1})
    ->Args({1, static_cast<int>(PictureFit::Fit), 24})
    ->Args({1, static_cast<int>(PictureFit::Fill), 24})
    ->Args({2, static_cast<int>(PictureFit::Fit), 24})
    ->Unit(benchmark::kMicrosecond);

// Converting a frame of each client size into each client pixel format.
void BM_ClientFrameAtSize(benchmark::State& state) {
    const FrameSize size = kClientFrameSizes[state.range(0)];
    const ClientPixelFormat format = kFormats[state.range(1)];
    const auto layout = clientFrameLayout(format, size.width, size.height);
    if (!layout) {
        state.SkipWithError("no layout");
        return;
    }
    // The frame at this size, as the scaling leaves it.
    const std::size_t stride = std::size_t{size.width} * 4;
    std::vector<std::uint8_t> sized(stride * size.height);
    scaleArgbFrame(nativeFrame(feederPattern()), ArgbDestination{sized.data(), stride, size.width, size.height},
                   PictureFit::Fit);
    const auto rotation = static_cast<std::size_t>(state.range(2));
    std::vector<std::vector<std::uint8_t>> sources(rotation, sized);
    std::vector<std::vector<std::uint8_t>> destinations(rotation, std::vector<std::uint8_t>(layout->frameBytes));
    std::size_t next = 0;
    for (auto _ : state) {
        const ArgbFrame frame{sources[next].data(), stride, size.width, size.height};
        if (!convertArgbFrame(frame, format, planesIn(destinations[next].data(), *layout)))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(destinations[next].data());
        benchmark::ClobberMemory();
        next = (next + 1) % rotation;
    }
    state.SetLabel(frameSizeName(size) + " " + kNames[state.range(1)]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size.width * size.height * 4);
}
BENCHMARK(BM_ClientFrameAtSize)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}, {1, 24}})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
