#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lumeport {

// A per-thread event loop: posted tasks, one-shot and repeating timers and
// file-descriptor sources, served by poll(2). post() and the add/cancel
// calls are safe from any thread; callbacks run on the thread that runs
// the loop.
class RunLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;
    using SourceId = std::uint64_t;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop of the calling thread, created on first use.
    static RunLoop& current();

    void post(Task task);

    // Repeating timers fire every interval, first one interval from now.
    TimerId addTimer(Clock::duration interval, bool repeats, Task task);
    void cancelTimer(TimerId id);
    std::size_t timerCount() const;

    // Calls onReadable on the loop's thread whenever fd is readable.
    SourceId addFdSource(int fd, Task onReadable);
    void removeFdSource(SourceId id);

    // Runs until the deadline passes or quit() is called. Returns early
    // only for quit(); due work is served before it returns.
    void runUntil(Clock::time_point deadline);
    // Runs until quit().
    void run();
    // Makes the running (or next) runUntil/run return; safe from any thread.
    void quit();

private:
    struct Timer {
        Clock::time_point due;
        Clock::duration interval;
        bool repeats;
        Task task;
    };
    struct FdSource {
        int fd;
        Task onReadable;
    };

    void wake();
    void drainWakeups();
    bool runDueTimers();
    std::vector<Task> takePosted();

    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::vector<Task> posted_;
    std::map<TimerId, Timer> timers_;
    std::map<SourceId, FdSource> sources_;
    std::uint64_t nextId_ = 1;
    std::atomic<bool> quitRequested_{false};
};

} // namespace lumeport
