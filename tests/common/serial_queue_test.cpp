/*
 * Checks the serial queue that runs its work on a thread of its own: order, sync(), timers, and
 * the end of its life. An empty sync() serves as a barrier in several tests, since it returns only
 * after the work queued before it has run. Timer tests sleep in real time and compare counts
 * loosely. Misuse, such as a nested sync() or one resume() too many, must end the process with a
 * clear message.
 */
#include "common/serial_queue.h"

#include "common/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace lumeport;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInSubmissionOrderOnOneThread) {
    auto queue = SerialQueue::create("test.order");
    std::vector<int> order;
    std::mutex orderMutex;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 200; ++i) {
        // The index is copied because the loop changes it before the block runs. The other
        // variables are captured by reference, which works because the sync() below waits for all
        // the blocks.
        queue->async([&, i] {
            std::lock_guard lock(orderMutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    queue->sync([] {});
    std::lock_guard lock(orderMutex);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    for (auto id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(SerialQueue, SyncReturnsAfterTheBlockRan) {
    auto queue = SerialQueue::create("test.sync");
    bool ran = false;
    // Keeps the queue busy for 50 ms, so a sync() that returned without waiting would leave the
    // flag false.
    queue->async([] { std::this_thread::sleep_for(50ms); });
    queue->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(queue->isCurrent());
    bool inside = false;
    queue->sync([&] { inside = queue->isCurrent(); });
    EXPECT_TRUE(inside);
}

TEST(SerialQueueDeathTest, SyncFromTheQueueItselfFailsLoudly) {
    // The threadsafe style starts the test program afresh for the death check instead of only
    // forking, which matters because the queue uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto queue = SerialQueue::create("test.deadlock");
            queue->sync([&] { queue->sync([] {}); });
        },
        "would deadlock");
}

TEST(SerialQueue, TimerFiresRepeatedlyStopsWhileSuspendedAndResumes) {
    auto queue = SerialQueue::create("test.timer");
    std::atomic<int> fired{0};
    auto timer = queue->makeTimer(0ms, 10ms, [&] { ++fired; });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fired.load(), 0) << "a new timer source starts suspended";

    timer->resume();
    std::this_thread::sleep_for(120ms);
    const int whileRunning = fired.load();
    EXPECT_GE(whileRunning, 5);

    timer->suspend();
    queue->sync([] {}); // a firing already under way has finished
    const int atSuspend = fired.load();
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(fired.load(), atSuspend);

    timer->resume();
    std::this_thread::sleep_for(80ms);
    EXPECT_GT(fired.load(), atSuspend);

    timer->cancel();
    queue->sync([] {});
    const int atCancel = fired.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fired.load(), atCancel);
    EXPECT_TRUE(timer->isCancelled());
}

TEST(SerialQueue, NestedSuspendNeedsAsManyResumes) {
    auto queue = SerialQueue::create("test.nested");
    std::atomic<int> fired{0};
    auto timer = queue->makeTimer(0ms, 5ms, [&] { ++fired; });
    timer->resume();
    // A new timer is already suspended once. The first resume() brings the count to 0, the two
    // suspends raise it to 2, and the next resume() leaves 1, so nothing fires until the last one.
    timer->suspend();
    timer->suspend();
    queue->sync([] {});
    const int before = fired.load();
    timer->resume();
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(fired.load(), before) << "still suspended once";
    timer->resume();
    std::this_thread::sleep_for(40ms);
    EXPECT_GT(fired.load(), before);
    timer->cancel();
}

TEST(SerialQueueDeathTest, UnbalancedResumeFailsLoudly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first resume() lifts the suspension a new timer starts with. The second has nothing left
    // to undo and must end the process.
    EXPECT_DEATH(
        {
            auto queue = SerialQueue::create("test.unbalanced");
            auto timer = queue->makeTimer(0ms, 5ms, [] {});
            timer->resume();
            timer->resume();
        },
        "resumed more often than suspended");
}

// A posted report can hold the last reference to its own queue (a camera
// holds its callback queue). The queue then goes away inside its own work;
// the thread must finish without touching freed memory (the sanitizer build
// catches it) and still run the work queued behind.
TEST(SerialQueue, SurvivesItsLastReferenceGoingAwayInItsOwnWork) {
    auto queue = SerialQueue::create("test.lifetime");
    std::promise<void> gate;
    std::promise<void> after;
    // The block owns a reference to its own queue and must be mutable to let go of it. Sharing the
    // future makes it copyable, and the block with it.
    queue->async([held = queue, opened = gate.get_future().share()]() mutable {
        // Holds the block until the test has dropped its own reference, so that held is the last
        // one when it is reset on the queue's thread.
        opened.wait();
        held.reset();
    });
    // Queued behind the block that releases the queue, so it runs only if the remaining work
    // survives that release.
    queue->async([&after] { after.set_value(); });
    queue.reset();
    gate.set_value();
    EXPECT_EQ(after.get_future().wait_for(2s), std::future_status::ready);
    // Gives the queue's thread time to finish within this test, so that a late access to freed
    // memory shows up here.
    std::this_thread::sleep_for(50ms);
}
