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

// Frames a camera should not send, against the normal XGA decode above:
// a header declaring 16000x16000 (refused from its markers), the largest
// accepted size declared over XGA scan data (the worst decode a frame can
// cost), XGA behind a stray JPEG start in the vendor header, and XGA whose
// scan data is noise.
void BM_HostileLiveViewFrame(benchmark::State& state) {
    using namespace lumeport::testing;
    const auto xga = makeTestJpeg(1024, 768, 85);
    std::vector<std::uint8_t> data;
    switch (state.range(0)) {
    case 0: data = makeLiveViewData(declaringSize(xga, 16000, 16000), 384); state.SetLabel("16000x16000 header"); break;
    case 1: data = makeLiveViewData(declaringSize(xga, 2048, 2048), 384); state.SetLabel("2048x2048 header"); break;
    case 2:
        data = makeLiveViewData(xga, 384);
        data[16] = 0xFF;
        data[17] = 0xD8;
        state.SetLabel("stray start, XGA");
        break;
    default: {
        auto noisy = xga;
        for (std::size_t i = noisy.size() / 2; i + 2 < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>(i * 131 % 251);
        data = makeLiveViewData(noisy, 384);
        state.SetLabel("XGA, noisy scan");
    }
    }
    for (auto _ : state) {
        const auto frame = lumeport::LiveViewImageEx::fromReceiveData(data);
        benchmark::DoNotOptimize(frame.get());
    }
}
BENCHMARK(BM_HostileLiveViewFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
