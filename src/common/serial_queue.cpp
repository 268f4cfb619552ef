/*
 * Runs queued work and timer handlers one at a time on a single thread, so code on the same queue
 * needs no lock against itself. Callers push work into a shared state block under its mutex and
 * signal the condition variable; threadBody() takes items off in order, and looks at timer
 * deadlines only when no work is queued. Timers sit in a multimap sorted by due time and start
 * suspended, so a new timer does nothing until resume(). Neither work nor handlers run with the
 * mutex held, which lets them call back into the queue or its timers.
 */
#include "common/serial_queue.h"

#include "common/log.h"

#include <pthread.h>

namespace lumeport {

namespace {
// Set by threadBody() on its own thread and null on other threads, so isCurrent() is a plain
// pointer comparison without a lock.
thread_local const SerialQueue* currentQueue = nullptr;
}

// One timer source. Its fields are guarded by the queue state's mutex; the
// handler runs on the queue's thread.
class SerialQueue::Timer final : public DispatchTimerSource, public std::enable_shared_from_this<Timer> {
public:
    Timer(std::weak_ptr<State> state, Clock::time_point firstDue, Clock::duration interval, Work handler)
        : state_(std::move(state)), due_(firstDue), interval_(interval), handler_(std::move(handler)) {}

    void resume() override {
        auto state = state_.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        if (cancelled_) return;
        if (suspendCount_ == 0) fatalError("timer source resumed more often than suspended");
        if (--suspendCount_ == 0) {
            // Periods missed while suspended collapse into one firing.
            const auto now = Clock::now();
            if (due_ < now) due_ = now;
            // The map holds the timer weakly: dropping the last outside reference ends it, and its
            // stale entry is discarded when it comes due or at the next unschedule().
            state->deadlines.emplace(due_, weak_from_this());
            state->wake.notify_all();
        }
    }

    void suspend() override {
        auto state = state_.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        if (cancelled_) return;
        // Suspensions nest: only the step from 0 to 1 removes the deadline, and only the matching
        // last resume() puts it back.
        if (suspendCount_++ == 0) unschedule(*state, this);
    }

    // Prevents further firings but does not wait for a handler that has already been started,
    // since handlers run without the mutex.
    void cancel() override {
        auto state = state_.lock();
        if (!state) {
            cancelled_ = true;
            return;
        }
        std::lock_guard lock(state->mutex);
        cancelled_ = true;
        unschedule(*state, this);
    }

    bool isCancelled() const override {
        auto state = state_.lock();
        if (!state) return cancelled_;
        std::lock_guard lock(state->mutex);
        return cancelled_;
    }

private:
    friend class SerialQueue;
    std::weak_ptr<State> state_;
    Clock::time_point due_;
    Clock::duration interval_;
    Work handler_;
    int suspendCount_ = 1; // created suspended
    bool cancelled_ = false;
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    std::shared_ptr<SerialQueue> queue(new SerialQueue(std::move(label)));
    // The thread shares ownership of the state but gets the queue only as a raw pointer, which it
    // stores for comparison and never dereferences.
    queue->thread_ = std::thread([state = queue->state_, identity = queue.get()] { threadBody(state, identity); });
    return queue;
}

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) { state_->label = std::move(label); }

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // The last reference went away inside our own work: the thread
            // finishes on its own, holding the state it needs.
            thread_.detach();
        } else {
            // Work already queued still runs before the join returns, because threadBody() tests
            // stopping only once the work list is empty.
            thread_.join();
        }
    }
}

void SerialQueue::async(Work work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->work.push_back(std::move(work));
    }
    state_->wake.notify_all();
}

void SerialQueue::sync(const Work& work) {
    if (isCurrent()) {
        fatalError("sync called on serial queue '" + state_->label + "' from its own work: it would deadlock");
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        // Notifying with doneMutex held keeps the waiting caller from returning, and so destroying
        // these stack variables, while notify_all() is still using them.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

std::shared_ptr<DispatchTimerSource> SerialQueue::makeTimer(Duration firstDeadline, Duration interval, Work handler) {
    return std::make_shared<Timer>(state_, Clock::now() + firstDeadline, interval, std::move(handler));
}

// The caller must hold the state's mutex. Entries whose timer no longer exists are swept out in
// the same pass.
void SerialQueue::unschedule(State& state, const Timer* timer) {
    for (auto it = state.deadlines.begin(); it != state.deadlines.end();) {
        auto held = it->second.lock();
        if (!held || held.get() == timer) {
            it = state.deadlines.erase(it);
        } else {
            ++it;
        }
    }
}

void SerialQueue::threadBody(const std::shared_ptr<State>& state, const SerialQueue* identity) {
    pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
    currentQueue = identity;
    std::unique_lock lock(state->mutex);
    while (true) {
        if (!state->work.empty()) {
            Work work = std::move(state->work.front());
            state->work.pop_front();
            lock.unlock();
            work();
            work = nullptr; // release what the work captured before taking the lock
            lock.lock();
            continue;
        }
        if (state->stopping) break;
        if (!state->deadlines.empty()) {
            auto first = state->deadlines.begin();
            const auto due = first->first;
            if (due <= Clock::now()) {
                auto timer = first->second.lock();
                state->deadlines.erase(first);
                if (!timer || timer->cancelled_ || timer->suspendCount_ > 0) continue;
                // The next deadline follows the schedule, not the firing time,
                // so lateness does not accumulate; missed periods are skipped.
                auto next = timer->due_ + timer->interval_;
                // With due_ at 10 s, an interval of 3 s and now at 20 s, periods is 3 and the next
                // deadline is 10 + 4 * 3 = 22 s.
                const auto now = Clock::now();
                if (next <= now && timer->interval_ > Clock::duration::zero()) {
                    const auto periods = (now - timer->due_) / timer->interval_;
                    next = timer->due_ + (periods + 1) * timer->interval_;
                }
                timer->due_ = next;
                // A zero interval marks a one-shot timer, which is not scheduled again.
                if (timer->interval_ > Clock::duration::zero()) state->deadlines.emplace(next, timer);
                Work handler = timer->handler_;
                lock.unlock();
                handler();
                handler = nullptr;
                // If this is the last reference, the timer and its handler's captures are
                // destroyed here, before the mutex is taken again.
                timer.reset();
                lock.lock();
                continue;
            }
            state->wake.wait_until(lock, due);
        } else {
            state->wake.wait(lock);
        }
    }
    currentQueue = nullptr;
}

} // namespace lumeport
