#pragma once

#include "common/run_loop.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumeport {

// A long-running worker: its own thread with its own run loop and a
// one-second tick that calls monitor(). start() and stop() are called from
// the main thread; stop() only asks the loop to end and returns at once.
class LPThreadBase {
public:
    struct TimerHandle {
        RunLoop* loop;
        RunLoop::TimerId id;
    };

    explicit LPThreadBase(std::string threadName);
    LPThreadBase() = delete;
    virtual ~LPThreadBase();
    LPThreadBase(const LPThreadBase&) = delete;
    LPThreadBase& operator=(const LPThreadBase&) = delete;

    // Creates the thread, which runs main(). A worker starts once.
    virtual void start();
    virtual void stop();
    virtual void willStopping() {}

    const std::string& threadName() const { return threadName_; }
    bool isRun() const { return isRun_.load(); }
    bool isWillStop() const { return isWillStop_; }
    // Timers scheduled on the worker's loop; empty once the loop ended.
    std::size_t timerCount() const;
    std::size_t auxiliaryThreadCount() const;
    bool hasEnded() const { return ended_.load(); }
    // The worker's run loop; valid while its body runs.
    RunLoop* runLoop() const { return loop_.load(); }

protected:
    virtual void initialize();
    virtual void runThread() {}
    virtual void finalizeThread();
    // Called on the worker thread once a second.
    virtual void monitor(const TimerHandle& timer) { (void)timer; }

private:
    void main();

    std::thread myThread_;
    std::atomic<bool> isRun_{false};
    bool isWillStop_ = false;
    std::string threadName_;
    mutable std::mutex listsMutex_;
    std::vector<TimerHandle> timers_;
    std::vector<std::thread> threads_;
    std::atomic<RunLoop*> loop_{nullptr};
    std::atomic<bool> ended_{false};
};

} // namespace lumeport
