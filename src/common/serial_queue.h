#pragma once

#include "common/dispatch_queue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace lumeport {

// A serial dispatch queue backed by one std::thread. Timer sources are
// served by the same thread against CLOCK_MONOTONIC deadlines.
class SerialQueue final : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> create(std::string label);
    ~SerialQueue() override;

    const std::string& label() const override { return state_->label; }
    void async(Work work) override;
    void sync(const Work& work) override;
    bool isCurrent() const override;
    std::shared_ptr<DispatchTimerSource> makeTimer(Duration firstDeadline, Duration interval, Work handler) override;

private:
    class Timer;
    friend class Timer;
    using Clock = std::chrono::steady_clock;

    // What the queue's thread works on. The thread holds it too, so the
    // queue object may go away while its own work is running (its last
    // reference dropped inside a work item) without the thread touching
    // freed memory.
    struct State {
        std::string label;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Work> work;
        std::multimap<Clock::time_point, std::weak_ptr<Timer>> deadlines;
        bool stopping = false;
    };

    explicit SerialQueue(std::string label);
    static void threadBody(const std::shared_ptr<State>& state, const SerialQueue* identity);
    static void unschedule(State& state, const Timer* timer);

    const std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace lumeport
