// Lateness of the 16 ms frame tick on a serial queue: how long after its
// scheduled deadline each firing runs. Reports the median and the 99th
// percentile over a few thousand ticks.
#include "common/serial_queue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace lumeport;
using Clock = std::chrono::steady_clock;

static void BM_FrameTickLateness(benchmark::State& state) {
    const auto interval = std::chrono::milliseconds(16);
    const int ticks = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto queue = SerialQueue::create("bench.timer");
        std::vector<double> lateMicros;
        // Room for all expected samples up front, so that no tick pays for a reallocation and
        // shows up as late.
        lateMicros.reserve(static_cast<std::size_t>(ticks));
        std::mutex doneMutex;
        std::condition_variable doneSignal;
        bool done = false;
        const auto start = Clock::now();
        auto firstDue = start + interval;
        int fired = 0;
        auto timer = queue->makeTimer(interval, interval, [&] {
            // Deadlines lie on a fixed grid from start: the first is due at 16 ms, the third at 48
            // ms. A late tick does not move the later ones.
            const auto due = firstDue + fired * interval;
            lateMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - due).count());
            // An exact match, so the end is signalled once even if the timer fires again before it
            // is cancelled.
            if (++fired == ticks) {
                std::lock_guard lock(doneMutex);
                done = true;
                doneSignal.notify_all();
            }
        });
        timer->resume();
        {
            std::unique_lock lock(doneMutex);
            doneSignal.wait(lock, [&] { return done; });
        }
        timer->cancel();
        // An empty job that waits for any firing already on the queue. The handler writes to
        // locals here, and the list is sorted next.
        queue->sync([] {});
        std::sort(lateMicros.begin(), lateMicros.end());
        // With 3000 samples the median is index 1500 and the 99th percentile index 2970.
        state.counters["median_late_us"] = lateMicros[lateMicros.size() / 2];
        state.counters["p99_late_us"] = lateMicros[lateMicros.size() * 99 / 100];
        state.counters["max_late_us"] = lateMicros.back();
    }
}
// 3000 ticks of 16 ms make one iteration last about 48 seconds.
BENCHMARK(BM_FrameTickLateness)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
