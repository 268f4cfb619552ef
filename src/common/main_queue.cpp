/*
 * Provides the process's main queue, by default one that posts into a run loop. The mutex covers
 * lookup, creation and replacement.
 */
#include "common/main_queue.h"

#include "common/run_loop.h"

#include <mutex>

namespace lumeport {

void RunLoopMainQueue::post(Work work, std::chrono::milliseconds delay) {
    // A zero or negative delay skips the timer and keeps posting order; a positive one becomes a
    // one-shot timer.
    if (delay.count() <= 0) {
        loop_.post(std::move(work));
    } else {
        loop_.addTimer(delay, false, std::move(work));
    }
}

namespace {
std::mutex mainQueueMutex;
std::shared_ptr<MainQueue>& installedMainQueue() {
    static std::shared_ptr<MainQueue> queue;
    return queue;
}
} // namespace

MainQueue& mainQueue() {
    std::lock_guard lock(mainQueueMutex);
    auto& queue = installedMainQueue();
    // RunLoop::current() is per thread, so the first caller decides which thread must run the
    // loop.
    if (!queue) queue = std::make_shared<RunLoopMainQueue>(RunLoop::current());
    return *queue;
}

void setMainQueue(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(mainQueueMutex);
    installedMainQueue() = std::move(queue);
}

} // namespace lumeport
