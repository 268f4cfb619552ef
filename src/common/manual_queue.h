#pragma once

#include "common/dispatch_queue.h"

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lumeport {

// A deterministic queue for tests: nothing runs until the test says so.
// async() records work; runPending() runs what is queued (and what that
// work queues in turn, when asked). sync() runs the work at once on the
// calling thread, as a serial queue would from outside. Timers fire only
// from fireTimers()/advance().
class ManualQueue final : public DispatchQueue {
public:
    explicit ManualQueue(std::string label = "manual");

    const std::string& label() const override { return label_; }
    void async(Work work) override;
    void sync(const Work& work) override;
    bool isCurrent() const override;
    std::shared_ptr<DispatchTimerSource> makeTimer(Duration firstDeadline, Duration interval, Work handler) override;

    // Runs queued work in order, including work queued while running, and
    // returns how many items ran.
    std::size_t runPending();
    // Runs only the oldest queued item; false when nothing is queued.
    bool runOne();
    std::size_t pendingCount() const;

    // Moves the queue's virtual clock forward and fires every active timer
    // whose deadline passed, each as many times as it fell due, then runs
    // pending work.
    void advance(Duration by);
    std::size_t activeTimerCount() const;

private:
    class Timer;
    std::string label_;
    mutable std::recursive_mutex mutex_;
    std::deque<Work> work_;
    std::vector<std::weak_ptr<Timer>> timers_;
    Duration now_{0};
    int runningDepth_ = 0;
    std::thread::id runningThread_;
};

} // namespace lumeport
