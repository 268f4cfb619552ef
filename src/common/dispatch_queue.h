#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace lumeport {

// A timer source on a dispatch queue: created suspended with a first
// deadline and an interval (leeway 0, strict); resume() activates it.
// suspend() and resume() must stay balanced; cancel() is final and stops
// any further firing. The handler runs on the queue.
class DispatchTimerSource {
public:
    virtual ~DispatchTimerSource() = default;
    virtual void resume() = 0;
    virtual void suspend() = 0;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

// A serial queue of work items, run one at a time in submission order.
class DispatchQueue {
public:
    using Work = std::function<void()>;
    using Duration = std::chrono::nanoseconds;

    virtual ~DispatchQueue() = default;

    virtual const std::string& label() const = 0;
    virtual void async(Work work) = 0;
    // Runs work on the queue and returns after it ran. Calling it from the
    // queue's own work is a programming error and ends the process.
    virtual void sync(const Work& work) = 0;
    // True when called from work running on this queue.
    virtual bool isCurrent() const = 0;
    // firstDeadline is measured from now.
    virtual std::shared_ptr<DispatchTimerSource> makeTimer(Duration firstDeadline, Duration interval, Work handler) = 0;
};

// The process-wide serial queue, created on first use and labelled with the
// bundle identifier of Bundle::current() (a fatal error without one).
DispatchQueue& serialDispatchQueue();

// Replaces the process-wide queue (tests use a ManualQueue). Pass nullptr
// to return to the default.
void setSerialDispatchQueue(std::shared_ptr<DispatchQueue> queue);

} // namespace lumeport
