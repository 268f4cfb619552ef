/*
 * Simulates a serial queue with a virtual clock that moves only in advance(). Work waits in a
 * deque until runOne() takes it; a timer that falls due has its handler put into that same deque,
 * so timer handlers and ordinary work share one order. The recursive mutex guards the deque, timer
 * list, clock and running state, and lets work started by sync() call back into the queue on the
 * same thread.
 */
#include "common/manual_queue.h"

#include "common/log.h"

#include <algorithm>

namespace lumeport {

class ManualQueue::Timer final : public DispatchTimerSource {
public:
    Timer(ManualQueue& queue, Duration due, Duration interval, Work handler)
        : queue(queue), due(due), interval(interval), handler(std::move(handler)) {}

    void resume() override {
        std::lock_guard lock(queue.mutex_);
        // Fatal when resume() has no suspend() to match, as the count would go negative.
        if (suspendCount == 0) fatalError("timer source resumed more often than suspended");
        // Periods missed while suspended collapse into one firing.
        if (--suspendCount == 0 && due < queue.now_) due = queue.now_;
    }
    void suspend() override { ++suspendCount; }
    void cancel() override { cancelled = true; }
    bool isCancelled() const override { return cancelled; }

    bool isActive() const { return !cancelled && suspendCount == 0; }

    // A plain reference: the queue must outlive its timers, whose resume() locks the queue's
    // mutex.
    ManualQueue& queue;
    Duration due;
    Duration interval;
    Work handler;
    // Starts at 1, so a new timer stays inactive until its first resume().
    int suspendCount = 1;
    bool cancelled = false;
};

ManualQueue::ManualQueue(std::string label) : label_(std::move(label)) {}

void ManualQueue::async(Work work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
}

void ManualQueue::sync(const Work& work) {
    if (isCurrent()) fatalError("sync called on queue '" + label_ + "' from its own work: it would deadlock");
    // Held while the work runs, so other threads' calls that need the mutex wait until it is done.
    std::lock_guard lock(mutex_);
    ++runningDepth_;
    runningThread_ = std::this_thread::get_id();
    work();
    --runningDepth_;
}

bool ManualQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    // The depth is needed because runningThread_ keeps its last value after the work has ended.
    return runningDepth_ > 0 && runningThread_ == std::this_thread::get_id();
}

std::shared_ptr<DispatchTimerSource> ManualQueue::makeTimer(Duration firstDeadline, Duration interval, Work handler) {
    std::lock_guard lock(mutex_);
    auto timer = std::make_shared<Timer>(*this, now_ + firstDeadline, interval, std::move(handler));
    // The list holds weak pointers, so the caller owns the timer and dropping the last reference
    // ends it.
    timers_.push_back(timer);
    return timer;
}

bool ManualQueue::runOne() {
    Work work;
    {
        std::lock_guard lock(mutex_);
        if (work_.empty()) return false;
        work = std::move(work_.front());
        work_.pop_front();
        ++runningDepth_;
        runningThread_ = std::this_thread::get_id();
    }
    // Runs without the mutex, so other threads can queue more work meanwhile.
    work();
    std::lock_guard lock(mutex_);
    --runningDepth_;
    return true;
}

std::size_t ManualQueue::runPending() {
    std::size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
}

std::size_t ManualQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return work_.size();
}

// Steps from deadline to deadline instead of jumping. With a period of 10 first due at 10,
// advance(30) fires at 10, 20 and 30 and leaves the next deadline at 40.
void ManualQueue::advance(Duration by) {
    Duration target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    while (true) {
        std::shared_ptr<Timer> next;
        {
            std::lock_guard lock(mutex_);
            timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                         [](const std::weak_ptr<Timer>& t) {
                                             auto held = t.lock();
                                             return !held || held->cancelled;
                                         }),
                          timers_.end());
            for (auto& weak : timers_) {
                auto timer = weak.lock();
                // A deadline equal to the target counts as due; on a tie the strict comparison
                // picks the timer created first.
                if (timer && timer->isActive() && timer->due <= target && (!next || timer->due < next->due)) {
                    next = timer;
                }
            }
            if (!next) {
                now_ = target;
                break;
            }
            // Keeps the clock from moving backwards when a deadline already lies in the past.
            now_ = std::max(now_, next->due);
            if (next->interval > Duration::zero()) {
                // Updated before the handler runs, so the next search sees the new deadline and
                // the same firing is not found again.
                next->due += next->interval;
            } else {
                next->cancelled = true; // one-shot
            }
        }
        async(next->handler);
        // Drained after each firing, so the handler runs with the clock at its own deadline and
        // can cancel or add timers before the next search.
        runPending();
    }
    runPending();
}

std::size_t ManualQueue::activeTimerCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(), [](const std::weak_ptr<Timer>& t) {
        auto held = t.lock();
        return held && held->isActive();
    }));
}

} // namespace lumeport
