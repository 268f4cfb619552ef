/*
 * Checks the queue that other tests use in place of a threaded one. Posted work waits until the
 * test runs it, and timers follow a virtual clock that moves only with advance(), so the counts
 * here are exact.
 */
#include "common/manual_queue.h"

#include <gtest/gtest.h>

using namespace lumeport;
using namespace std::chrono_literals;

TEST(ManualQueue, RunsWorkOnlyWhenTold) {
    ManualQueue queue;
    std::vector<int> ran;
    queue.async([&] {
        ran.push_back(1);
        queue.async([&] { ran.push_back(3); });
    });
    queue.async([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.pendingCount(), 2u);
    EXPECT_TRUE(queue.runOne());
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // Block 1 posted block 3 behind block 2, so two blocks are waiting now and both are run.
    EXPECT_EQ(queue.runPending(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(queue.runOne());
}

TEST(ManualQueue, SyncRunsAtOnceAndIsCurrentInside) {
    ManualQueue queue;
    bool inside = false;
    queue.sync([&] { inside = queue.isCurrent(); });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(ManualQueueDeathTest, SyncFromItsOwnWorkFailsLoudly) {
    ManualQueue queue;
    // The nested call has to come from work already running on the queue, since sync() from
    // outside is allowed.
    queue.async([&] { queue.sync([] {}); });
    EXPECT_DEATH(queue.runPending(), "would deadlock");
}

TEST(ManualQueue, TimersFireByVirtualTimeAndHonourSuspension) {
    ManualQueue queue;
    int fired = 0;
    auto timer = queue.makeTimer(16ms, 16ms, [&] { ++fired; });
    queue.advance(32ms);
    EXPECT_EQ(fired, 0) << "created suspended";
    timer->resume();
    queue.advance(0ms);
    EXPECT_EQ(fired, 1) << "the first deadline passed while suspended: one firing, not two";
    queue.advance(48ms);
    // Virtual time goes from 32 to 80 ms, which adds the firings at 48, 64 and 80 ms to the first
    // one.
    EXPECT_EQ(fired, 4);
    timer->suspend();
    queue.advance(100ms);
    EXPECT_EQ(fired, 4);
    EXPECT_EQ(queue.activeTimerCount(), 0u);
    timer->resume();
    queue.advance(16ms);
    EXPECT_EQ(fired, 6) << "one firing for the suspended stretch, then the cadence";
    timer->cancel();
    queue.advance(100ms);
    EXPECT_EQ(fired, 6);
}
