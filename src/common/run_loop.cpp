/*
 * Runs posted tasks, timers and descriptor callbacks on the thread that calls runUntil() or run().
 * Other threads may add work: each addition is stored under the mutex and then wakes poll()
 * through an eventfd. Callbacks are copied or moved out and run without the mutex, so they can
 * post, cancel and remove entries themselves. Each pass handles posted tasks first, then due
 * timers, then waits for descriptors, the next deadline or a wake-up.
 */
#include "common/run_loop.h"

#include "common/log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumeport {

RunLoop::RunLoop() {
    // Non-blocking, so neither wake() nor drainWakeups() can stall a thread.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) fatalError("cannot create the run loop's wake-up descriptor");
}

RunLoop::~RunLoop() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

RunLoop& RunLoop::current() {
    // One loop per thread, created on the first call and destroyed when that thread ends.
    thread_local RunLoop loop;
    return loop;
}

void RunLoop::wake() {
    const std::uint64_t one = 1;
    // A full counter already guarantees a wake-up, so a failed write is harmless.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

void RunLoop::drainWakeups() {
    std::uint64_t value = 0;
    // One read resets the counter to zero, however many wake-ups had piled up.
    [[maybe_unused]] ssize_t got = read(wakeFd_, &value, sizeof value);
}

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    // Without this a loop already inside poll() would not notice the task until its timeout.
    wake();
}

RunLoop::TimerId RunLoop::addTimer(Clock::duration interval, bool repeats, Task task) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        // Timers and descriptor sources draw from the same counter, so their ids never coincide
        // within a loop.
        id = nextId_++;
        timers_.emplace(id, Timer{Clock::now() + interval, interval, repeats, std::move(task)});
    }
    wake();
    return id;
}

void RunLoop::cancelTimer(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

std::size_t RunLoop::timerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

RunLoop::SourceId RunLoop::addFdSource(int fd, Task onReadable) {
    SourceId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        sources_.emplace(id, FdSource{fd, std::move(onReadable)});
    }
    wake();
    return id;
}

void RunLoop::removeFdSource(SourceId id) {
    std::lock_guard lock(mutex_);
    sources_.erase(id);
}

std::vector<RunLoop::Task> RunLoop::takePosted() {
    std::lock_guard lock(mutex_);
    std::vector<Task> tasks;
    // Takes the whole batch at once; tasks posted while it runs wait for the next pass.
    tasks.swap(posted_);
    return tasks;
}

// Fires every timer that is due now, each at most once per call. Returns
// whether any fired.
bool RunLoop::runDueTimers() {
    bool fired = false;
    const auto now = Clock::now();
    // Collects ids, not iterators, because callbacks run between the lookups and may change the
    // timer map.
    std::vector<TimerId> due;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, timer] : timers_) {
            if (timer.due <= now) due.push_back(id);
        }
    }
    for (TimerId id : due) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.find(id);
            if (it == timers_.end()) continue; // cancelled by an earlier callback
            // A copy, so the callback can cancel its own timer without destroying the function
            // that is running.
            task = it->second.task;
            if (it->second.repeats) {
                // Keep the cadence; skip missed periods instead of firing a burst.
                auto& timer = it->second;
                timer.due += timer.interval;
                // With an interval of 100 and a deadline of 100, running at 130 gives 200, but at
                // 350 the 200 is already past and the next deadline becomes 450.
                if (timer.due <= now) timer.due = now + timer.interval;
            } else {
                timers_.erase(it);
            }
        }
        fired = true;
        if (task) task();
    }
    return fired;
}

void RunLoop::runUntil(Clock::time_point deadline) {
    while (!quitRequested_.load()) {
        for (auto& task : takePosted()) {
            task();
            if (quitRequested_.load()) break;
        }
        if (quitRequested_.load()) break;
        runDueTimers();
        if (quitRequested_.load()) break;

        auto now = Clock::now();
        std::vector<pollfd> fds;
        std::vector<SourceId> ids;
        auto wait = deadline - now;
        {
            std::lock_guard lock(mutex_);
            // Tasks posted by the callbacks above run before any waiting.
            if (!posted_.empty()) continue;
            for (const auto& [id, timer] : timers_) {
                if (timer.due - now < wait) wait = timer.due - now;
            }
            fds.push_back(pollfd{wakeFd_, POLLIN, 0});
            for (const auto& [id, source] : sources_) {
                fds.push_back(pollfd{source.fd, POLLIN, 0});
                ids.push_back(id);
            }
        }
        // Checked after tasks and timers, so a deadline already past still allows them a pass but
        // no poll().
        if (now >= deadline) break;
        if (wait < Clock::duration::zero()) wait = Clock::duration::zero();
        // Round up so that a timer is never polled for just before it is due.
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        // Keeps the value within poll()'s int, even for run()'s endless deadline; waking early
        // only causes another pass.
        if (waitMs > 60'000) waitMs = 60'000;
        int ready = poll(fds.data(), fds.size(), static_cast<int>(waitMs));
        if (ready < 0) {
            // A signal interrupted the wait; the next pass computes the timeout afresh.
            if (errno == EINTR) continue;
            Log::error("poll failed: " + std::to_string(errno));
            continue;
        }
        if (fds[0].revents & POLLIN) drainWakeups();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            // Hang-up and error are reported without being requested. The callback must consume
            // the input or remove its source, or poll() returns at once again.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Task callback;
            {
                std::lock_guard lock(mutex_);
                // Looked up again because an earlier callback in this pass may have removed the
                // source; index i is shifted by one for the wake-up descriptor.
                auto it = sources_.find(ids[i - 1]);
                if (it == sources_.end()) continue;
                callback = it->second.onReadable;
            }
            if (callback) callback();
        }
    }
    // Reset on leaving so the loop can run again; a quit() made before the run ends that run at
    // once.
    quitRequested_.store(false);
}

void RunLoop::run() { runUntil(Clock::time_point::max()); }

void RunLoop::quit() {
    quitRequested_.store(true);
    // The flag is set before the wake-up, so the loop sees it when poll() returns.
    wake();
}

} // namespace lumeport
