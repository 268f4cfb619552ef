// What one frame costs on its way to a video application, per pixel format
// the application can negotiate: the plain copy of an ARGB frame next to the
// conversions into BGRx, YUY2, NV12 and I420, from a 1024 x 768 ARGB frame
// into a buffer of the client's layout. The second argument is the number
// of frames rotated through: 1 (in the cache) or 24 (from memory).
//
//   build/test-bundle/bin/bench_client_frame_conversion

#include "common/lp_const.h"
#include "display/client_frame_conversion.h"
#include "support/feeder_pattern.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace lumeport;

constexpr ClientPixelFormat kFormats[] = {ClientPixelFormat::ARGB, ClientPixelFormat::BGRx, ClientPixelFormat::YUY2,
                                         ClientPixelFormat::NV12, ClientPixelFormat::I420};
constexpr const char* kNames[] = {"ARGB", "BGRx", "YUY2", "NV12", "I420"};

void BM_ClientFrame(benchmark::State& state) {
    const ClientPixelFormat format = kFormats[state.range(0)];
    const auto width = static_cast<std::uint32_t>(kDisplayPixelWidth);
    const auto height = static_cast<std::uint32_t>(kDisplayPixelHeight);
    const auto layout = clientFrameLayout(format, width, height);
    if (!layout) {
        state.SkipWithError("no layout");
        return;
    }
    // Each frame goes to the next of the client's buffers. With one frame
    // everything stays in the cache; rotating through 24 (over 100 MB) the
    // frames come from memory, as fresh frames do.
    const auto rotation = static_cast<std::size_t>(state.range(1));
    std::vector<std::vector<std::uint8_t>> sources(rotation, feederPattern());
    std::vector<std::vector<std::uint8_t>> destinations(rotation, std::vector<std::uint8_t>(layout->frameBytes));
    std::size_t next = 0;
    for (auto _ : state) {
        const ArgbFrame frame{sources[next].data(), std::size_t{width} * 4, width, height};
        if (!convertArgbFrame(frame, format, planesIn(destinations[next].data(), *layout)))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(destinations[next].data());
        benchmark::ClobberMemory();
        next = (next + 1) % rotation;
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_ClientFrame)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 24}})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
