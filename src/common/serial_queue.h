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

    const std::string& label() const override { return label_; }
    void async(Work work) override;
    void sync(const Work& work) override;
    bool isCurrent() const override;
    std::shared_ptr<DispatchTimerSource> makeTimer(Duration firstDeadline, Duration interval,
                                                   Work handler) override;

private:
    class Timer;
    friend class Timer;
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string label);
    void threadBody();
    void schedule(const std::shared_ptr<Timer>& timer);
    void unschedule(const Timer* timer);

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> work_;
    std::multimap<Clock::time_point, std::weak_ptr<Timer>> deadlines_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace lumeport
