/*
 * Runs the loop against the real clock with posted work, timers, a readable descriptor and a quit
 * from another thread. The expected counts and times leave generous room for a busy machine. The
 * last test checks the main queue that posts into such a loop.
 */
#include "common/run_loop.h"

#include "common/main_queue.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

using namespace lumeport;
using namespace std::chrono_literals;

TEST(RunLoop, ServesPostedWorkTimersAndDescriptors) {
    RunLoop loop;
    std::vector<std::string> events;
    loop.post([&] { events.push_back("posted"); });
    loop.addTimer(20ms, false, [&] { events.push_back("once"); });
    int repeats = 0;
    auto repeating = loop.addTimer(10ms, true, [&] { ++repeats; });

    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    int readable = 0;
    loop.addFdSource(fd, [&] {
        std::uint64_t value;
        // Reading resets the eventfd counter. Without it the descriptor would stay readable and
        // the handler could be called again.
        ASSERT_EQ(read(fd, &value, sizeof value), static_cast<ssize_t>(sizeof value));
        ++readable;
    });
    // Writes from another thread while the loop is running, so the descriptor has to wake it.
    std::thread writer([fd] {
        std::this_thread::sleep_for(15ms);
        std::uint64_t one = 1;
        ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });

    loop.runUntil(RunLoop::Clock::now() + 100ms);
    // Joined before the descriptor is closed, so the writer cannot write to a closed one.
    writer.join();
    close(fd);

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "posted");
    EXPECT_EQ(events[1], "once");
    // A 10 ms timer has room for about ten firings in 100 ms. Half of that is enough here.
    EXPECT_GE(repeats, 5);
    EXPECT_EQ(readable, 1);
    EXPECT_EQ(loop.timerCount(), 1u) << "the one-shot timer is gone, the repeating one stays";
    loop.cancelTimer(repeating);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(RunLoop, QuitFromAnotherThreadEndsRun) {
    RunLoop loop;
    std::thread other([&] {
        std::this_thread::sleep_for(20ms);
        loop.quit();
    });
    const auto start = RunLoop::Clock::now();
    loop.run();
    other.join();
    EXPECT_LT(RunLoop::Clock::now() - start, 2s);
}

TEST(RunLoop, RunUntilReturnsAtTheDeadlineWithoutWork) {
    RunLoop loop;
    const auto start = RunLoop::Clock::now();
    loop.runUntil(start + 30ms);
    const auto took = RunLoop::Clock::now() - start;
    EXPECT_GE(took, 30ms);
    EXPECT_LT(took, 500ms);
}

TEST(MainQueue, PostsIntoTheLoopWithAndWithoutDelay) {
    RunLoop loop;
    RunLoopMainQueue queue(loop);
    std::vector<int> order;
    // Posted first but due later, so the order of the result shows that the delay decides and not
    // the order of posting.
    queue.post([&] { order.push_back(2); }, 20ms);
    queue.post([&] { order.push_back(1); }, 0ms);
    loop.runUntil(RunLoop::Clock::now() + 60ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
