// Time to turn one live-view data-in phase (a camera header followed by a
// JPEG) into a LiveViewImageEx dataset with its decoded image.
#include "ptp/live_view_image.h"

#include "support/jpeg_fixture.h"

#include <benchmark/benchmark.h>

namespace {

void BM_LiveViewImageExDecode(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto data = lumeport::testing::makeLiveViewData(lumeport::testing::makeTestJpeg(width, height, 85), 384);
    for (auto _ : state) {
        const auto frame = lumeport::LiveViewImageEx::fromReceiveData(data);
        if (!frame || !frame->image()) {
            state.SkipWithError("frame did not decode");
            break;
        }
        benchmark::DoNotOptimize(frame->image()->argb().data());
    }
    state.counters["frame_bytes"] = static_cast<double>(data.size());
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveViewImageExDecode)->Args({1024, 768})->Args({640, 480})->Unit(benchmark::kMillisecond);

// Finding the JPEG start alone, for a header of the usual size.
void BM_JpegStartSearch(benchmark::State& state) {
    const auto data = lumeport::testing::makeLiveViewData(lumeport::testing::makeTestJpeg(1024, 768, 85), 384);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumeport::LiveViewFrameData::jpegStartOffset(data));
    }
}
BENCHMARK(BM_JpegStartSearch);

} // namespace

BENCHMARK_MAIN();
