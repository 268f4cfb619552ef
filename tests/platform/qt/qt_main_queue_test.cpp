/*
 * Runs QtMainQueue against a real Qt event loop to check thread, order, delay and the loss of its
 * context object. The main function creates the application first, which makes the test thread the
 * GUI thread. Posted work records what happened, and the tests spin the loop before they compare
 * the records.
 */
#include "platform/qt/qt_main_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <thread>
#include <vector>

using namespace lumeport;
using namespace std::chrono_literals;

namespace {

// Spins Qt's event loop until done() or the limit passes.
template <typename Predicate>
bool processEventsUntil(Predicate done, int limitMs = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        // Caps one round at 20 ms, so a steady flow of events cannot keep the loop from checking
        // its limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asks once more, so work finished in the last round still counts.
    return done();
}

} // namespace

TEST(QtMainQueue, RunsWorkFromOtherThreadsOnTheGuiThreadInPostingOrder) {
    QtMainQueue queue;
    std::vector<int> order;
    std::vector<bool> onGuiThread;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) {
            queue.post([&, i] {
                order.push_back(i);
                onGuiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            });
        }
    });
    // Joined before any event is processed: all five items are queued first, and the vectors are
    // then touched by the GUI thread alone, without a lock.
    poster.join();
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(onGuiThread, std::vector<bool>(5, true));
}

TEST(QtMainQueue, DelayedWorkWaitsForItsDelayAndDoesNotHoldBackLaterWork) {
    QtMainQueue queue;
    std::vector<std::string> order;
    QElapsedTimer clock;
    clock.start();
    qint64 delayedAt = -1;
    queue.post([&] {
        order.push_back("delayed");
        delayedAt = clock.elapsed();
    }, 200ms);
    queue.post([&] { order.push_back("immediate"); });
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"immediate", "delayed"}));
    // Qt's coarse timers may fire 5 percent early, and 200 ms less 5 percent is 190.
    EXPECT_GE(delayedAt, 190);
}

TEST(QtMainQueue, WorkPostedAfterTheContextIsGoneIsDropped) {
    bool ran = false;
    {
        auto* context = new QObject;
        QtMainQueue queue(context);
        delete context;
        queue.post([&] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
