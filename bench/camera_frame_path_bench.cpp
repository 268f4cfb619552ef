// The camera side of one frame tick: what the stream manager's 16 ms timer
// costs in execute() and pixelBuffer() of the current strategy, from the
// camera's answer (the live-view data: header and JPEG) to the display
// buffer, decode included.
#include "camera/u8.h"
#include "common/dispatch_queue.h"
#include "common/manual_queue.h"
#include "display/pixel_buffer.h"
#include "ptp/live_view_image.h"
#include "ptp/live_view_prohibition_condition_options.h"
#include "support/jpeg_fixture.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace lumeport {
namespace {

// A camera that answers every command at once with a live-view frame of
// width x height: each answer is read as the camera's data arrives (header,
// JPEG), a new frame each time, or (repeatFrame) the same answer again.
class InstantCamera final : public PTPRequestDelegate {
public:
    InstantCamera(int width, int height)
        : data_{testing::makeLiveViewData(testing::makeTestJpeg(width, height, 90)),
                testing::makeLiveViewData(testing::makeTestJpeg(width, height, 89))} {}

    void ptpRequest(PTPCommandPtr, PTPRequestCompletion completion) override {
        if (hold) {
            held_ = std::move(completion);
            return;
        }
        if (!repeatFrame || !last_) {
            next_ ^= 1;
            last_ = LiveViewImageEx::fromReceiveData(data_[next_]);
        }
        completion(PTPOperationResponse{rawValue(PTPResponseCode::PTPResponseCodeOK), 0, {}}, last_, std::nullopt);
    }
    bool hold = false;
    bool repeatFrame = false;

private:
    std::vector<std::uint8_t> data_[2];
    PTPReceiveDataPtr last_;
    int next_ = 0;
    PTPRequestCompletion held_;
};

struct ViewingFixture {
    explicit ViewingFixture(int width = 1024, int height = 768)
        : camera(std::make_shared<InstantCamera>(width, height)) {
        setSerialDispatchQueue(queue);
        strategy->setDelegate(camera);
        strategy->setState(std::make_shared<U8LiveViewing>());
    }
    ~ViewingFixture() { setSerialDispatchQueue(nullptr); }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<InstantCamera> camera;
    std::shared_ptr<U8Strategy> strategy = U8Strategy::create();
};

// A frame request answered at once, then the frame written out as the
// sink does into its media buffer (where the JPEG is decoded): an XGA
// frame, and a larger one of which the display shows the middle.
void BM_ViewingTickWithFullSizeFrame(benchmark::State& state) {
    ViewingFixture fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::uint8_t> mediaBuffer(std::size_t{1024} * 4 * 768);
    for (auto _ : state) {
        fixture.strategy->execute();
        const auto buffer = fixture.strategy->pixelBuffer();
        buffer->writePixels(mediaBuffer.data(), buffer->bytesPerRow());
        benchmark::DoNotOptimize(mediaBuffer.data());
    }
}
BENCHMARK(BM_ViewingTickWithFullSizeFrame)->Args({1024, 768})->Args({2048, 1536})->Unit(benchmark::kMillisecond);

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
        benchmark::DoNotOptimize(
            start->prohibitionConditionPixelBuffer(LiveViewProhibitionConditionOptions::HighTemperature));
    }
}
BENCHMARK(BM_StatusScreenRead);

} // namespace
} // namespace lumeport

BENCHMARK_MAIN();
