// The camera side of one frame tick: what the stream manager's 16 ms timer
// costs in execute() and pixelBuffer() of the current strategy.
#include "camera/u8.h"
#include "common/dispatch_queue.h"
#include "common/manual_queue.h"
#include "ptp/live_view_image.h"
#include "ptp/live_view_prohibition_condition_options.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace lumeport {
namespace {

// An opaque grey frame, as a decoded camera JPEG always is.
PTPReceiveDataPtr fullSizeFrame(std::uint8_t grey) {
    std::vector<std::uint8_t> argb(1024 * 768 * 4, grey);
    for (std::size_t i = 0; i < argb.size(); i += 4) argb[i] = 0xFF;
    return std::make_shared<LiveViewImageEx>(std::make_shared<const DecodedImage>(1024, 768, std::move(argb)));
}

// A camera that answers every command at once with a full-size frame: a new
// frame each time, or (repeatFrame) the same one again.
class InstantCamera final : public PTPRequestDelegate {
public:
    InstantCamera() : frames_{fullSizeFrame(0x80), fullSizeFrame(0x40)} {}

    void ptpRequest(PTPCommandPtr, PTPRequestCompletion completion) override {
        if (hold) {
            held_ = std::move(completion);
            return;
        }
        if (!repeatFrame) next_ ^= 1;
        completion(PTPOperationResponse{rawValue(PTPResponseCode::PTPResponseCodeOK), 0, {}}, frames_[next_],
                   std::nullopt);
    }
    bool hold = false;
    bool repeatFrame = false;

private:
    PTPReceiveDataPtr frames_[2];
    int next_ = 0;
    PTPRequestCompletion held_;
};

struct ViewingFixture {
    ViewingFixture() {
        setSerialDispatchQueue(queue);
        strategy->setDelegate(camera);
        strategy->setState(std::make_shared<U8LiveViewing>());
    }
    ~ViewingFixture() { setSerialDispatchQueue(nullptr); }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<InstantCamera> camera = std::make_shared<InstantCamera>();
    std::shared_ptr<U8Strategy> strategy = U8Strategy::create();
};

// A frame request answered at once, then the frame drawn for the stream.
void BM_ViewingTickWithFullSizeFrame(benchmark::State& state) {
    ViewingFixture fixture;
    for (auto _ : state) {
        fixture.strategy->execute();
        benchmark::DoNotOptimize(fixture.strategy->pixelBuffer());
    }
}
BENCHMARK(BM_ViewingTickWithFullSizeFrame);

// Ticks that find the camera's frame unchanged reuse the buffer drawn for it.
void BM_ViewingTickWithRepeatedFrame(benchmark::State& state) {
    ViewingFixture fixture;
    fixture.camera->repeatFrame = true;
    for (auto _ : state) {
        fixture.strategy->execute();
        benchmark::DoNotOptimize(fixture.strategy->pixelBuffer());
    }
}
BENCHMARK(BM_ViewingTickWithRepeatedFrame);

// A tick while the previous frame request is still outstanding.
void BM_ViewingTickWhileRequestOutstanding(benchmark::State& state) {
    ViewingFixture fixture;
    fixture.camera->hold = true;
    fixture.strategy->execute();
    for (auto _ : state) {
        fixture.strategy->execute();
    }
}
BENCHMARK(BM_ViewingTickWhileRequestOutstanding);

// A status screen: built once per state, a cached read after that.
void BM_StatusScreenRead(benchmark::State& state) {
    auto start = std::make_shared<U8StartLiveViewReady>();
    benchmark::DoNotOptimize(start->pixelBuffer());
    for (auto _ : state) {
        benchmark::DoNotOptimize(start->prohibitionConditionPixelBuffer(LiveViewProhibitionConditionOptions::HighTemperature));
    }
}
BENCHMARK(BM_StatusScreenRead);

} // namespace
} // namespace lumeport

BENCHMARK_MAIN();
