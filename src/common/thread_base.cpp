/*
 * Gives a worker its own thread and run loop, with hooks for subclasses. main() runs initialize(),
 * installs the one-second tick, calls runThread(), then serves the loop until isRun_ turns false
 * and finalizeThread() cleans up. Subclasses that override finalizeThread() need to call this one
 * for the timers to be cancelled.
 */
#include "common/thread_base.h"

#include "common/log.h"

#include <pthread.h>

namespace lumeport {

LPThreadBase::LPThreadBase(std::string threadName) : threadName_(std::move(threadName)) {}

LPThreadBase::~LPThreadBase() {
    isRun_.store(false);
    if (myThread_.joinable()) {
        if (myThread_.get_id() == std::this_thread::get_id()) {
            myThread_.detach();
        } else {
            // The body wakes at least once a second, so this wait is bounded.
            if (auto* loop = loop_.load()) loop->quit();
            myThread_.join();
        }
    }
}

void LPThreadBase::start() {
    // The ended_ test also refuses a restart after the body has finished.
    if (myThread_.joinable() || ended_.load()) {
        Log::error("worker '" + threadName_ + "' started twice");
        return;
    }
    myThread_ = std::thread([this] { main(); });
}

void LPThreadBase::stop() { isRun_.store(false); }

std::size_t LPThreadBase::timerCount() const {
    std::lock_guard lock(listsMutex_);
    return timers_.size();
}

std::size_t LPThreadBase::auxiliaryThreadCount() const {
    std::lock_guard lock(listsMutex_);
    return threads_.size();
}

void LPThreadBase::initialize() { Log::debug("initialize " + threadName_); }

void LPThreadBase::finalizeThread() {
    std::lock_guard lock(listsMutex_);
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.detach();
    }
    threads_.clear();
    for (const auto& timer : timers_) timer.loop->cancelTimer(timer.id);
    timers_.clear();
}

void LPThreadBase::main() {
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
    RunLoop& loop = RunLoop::current();
    loop_.store(&loop);

    initialize();

    TimerHandle tick{&loop, 0};
    tick.id = loop.addTimer(std::chrono::seconds(1), true, [this, &loop] {
        TimerHandle handle{&loop, 0};
        {
            std::lock_guard lock(listsMutex_);
            // The handle is copied so that monitor() runs without listsMutex_; an override can
            // then call timerCount(), which takes the same non-recursive mutex.
            if (!timers_.empty()) handle = timers_.front();
        }
        monitor(handle);
    });
    {
        std::lock_guard lock(listsMutex_);
        timers_.push_back(tick);
    }

    isRun_.store(true);
    isWillStop_ = false;
    runThread();

    while (isRun_.load()) {
        // stop() only clears a flag and does not wake the loop, so running in one-second slices
        // bounds how long the flag goes unnoticed.
        loop.runUntil(RunLoop::Clock::now() + std::chrono::seconds(1));
    }

    finalizeThread();
    loop_.store(nullptr);
    Log::debug("finish " + threadName_);
    ended_.store(true);
}

} // namespace lumeport
