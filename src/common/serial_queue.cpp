#include "common/serial_queue.h"

#include "common/log.h"

#include <pthread.h>

namespace lumeport {

namespace {
thread_local const SerialQueue* currentQueue = nullptr;
}

// One timer source. Its state is guarded by the queue's mutex; the handler
// runs on the queue's thread.
class SerialQueue::Timer final : public DispatchTimerSource, public std::enable_shared_from_this<Timer> {
public:
    Timer(std::weak_ptr<SerialQueue> queue, Clock::time_point firstDue, Clock::duration interval, Work handler)
        : queue_(std::move(queue)), due_(firstDue), interval_(interval), handler_(std::move(handler)) {}

    void resume() override {
        auto queue = queue_.lock();
        if (!queue) return;
        std::lock_guard lock(queue->mutex_);
        if (cancelled_) return;
        if (suspendCount_ == 0) fatalError("timer source resumed more often than suspended");
        if (--suspendCount_ == 0) {
            // Periods missed while suspended collapse into one firing.
            const auto now = Clock::now();
            if (due_ < now) due_ = now;
            queue->deadlines_.emplace(due_, weak_from_this());
            queue->wake_.notify_all();
        }
    }

    void suspend() override {
        auto queue = queue_.lock();
        if (!queue) return;
        std::lock_guard lock(queue->mutex_);
        if (cancelled_) return;
        if (suspendCount_++ == 0) queue->unschedule(this);
    }

    void cancel() override {
        auto queue = queue_.lock();
        if (!queue) {
            cancelled_ = true;
            return;
        }
        std::lock_guard lock(queue->mutex_);
        cancelled_ = true;
        queue->unschedule(this);
    }

    bool isCancelled() const override {
        auto queue = queue_.lock();
        if (!queue) return cancelled_;
        std::lock_guard lock(queue->mutex_);
        return cancelled_;
    }

private:
    friend class SerialQueue;
    std::weak_ptr<SerialQueue> queue_;
    Clock::time_point due_;
    Clock::duration interval_;
    Work handler_;
    int suspendCount_ = 1; // created suspended
    bool cancelled_ = false;
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    std::shared_ptr<SerialQueue> queue(new SerialQueue(std::move(label)));
    queue->thread_ = std::thread([raw = queue.get()] { raw->threadBody(); });
    return queue;
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach(); // the last reference went away in our own work
        } else {
            thread_.join();
        }
    }
}

void SerialQueue::async(Work work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_all();
}

void SerialQueue::sync(const Work& work) {
    if (isCurrent()) fatalError("sync called on serial queue '" + label_ + "' from its own work: it would deadlock");
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

std::shared_ptr<DispatchTimerSource> SerialQueue::makeTimer(Duration firstDeadline, Duration interval,
                                                            Work handler) {
    return std::make_shared<Timer>(weak_from_this(), Clock::now() + firstDeadline, interval, std::move(handler));
}

void SerialQueue::unschedule(const Timer* timer) {
    for (auto it = deadlines_.begin(); it != deadlines_.end();) {
        auto held = it->second.lock();
        if (!held || held.get() == timer) {
            it = deadlines_.erase(it);
        } else {
            ++it;
        }
    }
}

void SerialQueue::threadBody() {
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    currentQueue = this;
    std::unique_lock lock(mutex_);
    while (true) {
        if (!work_.empty()) {
            Work work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
            lock.lock();
            continue;
        }
        if (stopping_) break;
        if (!deadlines_.empty()) {
            auto first = deadlines_.begin();
            const auto due = first->first;
            if (due <= Clock::now()) {
                auto timer = first->second.lock();
                deadlines_.erase(first);
                if (!timer || timer->cancelled_ || timer->suspendCount_ > 0) continue;
                // Next deadline follows the schedule, not the firing time, so
                // lateness does not accumulate; missed periods are skipped.
                auto next = timer->due_ + timer->interval_;
                const auto now = Clock::now();
                if (next <= now && timer->interval_ > Clock::duration::zero()) {
                    const auto periods = (now - timer->due_) / timer->interval_;
                    next = timer->due_ + (periods + 1) * timer->interval_;
                }
                timer->due_ = next;
                if (timer->interval_ > Clock::duration::zero()) deadlines_.emplace(next, timer);
                Work handler = timer->handler_;
                lock.unlock();
                handler();
                timer.reset();
                lock.lock();
                continue;
            }
            wake_.wait_until(lock, due);
        } else {
            wake_.wait(lock);
        }
    }
}

} // namespace lumeport
