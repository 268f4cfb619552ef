/*
 * Runs real LPThreadBase workers against the wall clock and checks when their loop starts, ticks
 * and ends. Each test calls start(), polls isRun() through waitFor, and later calls stop(). The
 * loop runs beside the test, so the counters both of them touch are atomic.
 */
#include "common/thread_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace lumeport;
using namespace std::chrono_literals;

namespace {

class CountingWorker final : public LPThreadBase {
public:
    CountingWorker() : LPThreadBase("counting") {}
    std::atomic<int> ticks{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> ticksAfterStop{0};
    std::atomic<bool> sawTimer{false};

protected:
    void monitor(const TimerHandle& timer) override {
        if (timer.loop != nullptr) sawTimer = true;
        ++ticks;
        if (stopped) ++ticksAfterStop;
    }
};

class SilentWorker final : public LPThreadBase {
public:
    SilentWorker() : LPThreadBase("silent") {}
};

template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, so a condition met during the final sleep still counts.
    return predicate();
}

} // namespace

TEST(LPThreadBase, TicksAboutOnceASecondAndEndsSoonAfterStop) {
    CountingWorker worker;
    worker.start();
    ASSERT_TRUE(waitFor([&] { return worker.isRun(); }, 1000ms));
    EXPECT_EQ(worker.timerCount(), 1u);

    // At about one tick a second, 2.5 seconds hold two ticks, or three if one falls at the edge of
    // the wait.
    std::this_thread::sleep_for(2500ms);
    const int ticks = worker.ticks.load();
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 3);
    EXPECT_TRUE(worker.sawTimer.load());

    // Raised before stop(), so that a tick running after the request is counted; one such tick is
    // allowed.
    worker.stopped = true;
    worker.stop();
    EXPECT_FALSE(worker.isRun());
    ASSERT_TRUE(waitFor([&] { return worker.hasEnded(); }, 1500ms));
    EXPECT_LE(worker.ticksAfterStop.load(), 1);
    EXPECT_EQ(worker.timerCount(), 0u);
    EXPECT_EQ(worker.auxiliaryThreadCount(), 0u);
}

TEST(LPThreadBase, WorkerWithoutMonitorStillRunsItsLoop) {
    SilentWorker worker;
    worker.start();
    ASSERT_TRUE(waitFor([&] { return worker.isRun(); }, 1000ms));
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(worker.hasEnded());
    EXPECT_EQ(worker.timerCount(), 1u);
    worker.stop();
    EXPECT_TRUE(waitFor([&] { return worker.hasEnded(); }, 1500ms));
}

TEST(LPThreadBase, StopReturnsAtOnce) {
    CountingWorker worker;
    worker.start();
    ASSERT_TRUE(waitFor([&] { return worker.isRun(); }, 1000ms));
    const auto before = std::chrono::steady_clock::now();
    worker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms);
    // stop() only asks: the loop is still finishing here, which is why other tests wait for
    // hasEnded().
    EXPECT_FALSE(worker.hasEnded());
}
