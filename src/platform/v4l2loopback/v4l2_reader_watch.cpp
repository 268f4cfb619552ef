/*
 * Runs one thread that sleeps in poll() on a stop eventfd, an inotify watch of the node, a timerfd
 * and, if given, the driver's event descriptor. Any wake-up other than a stop leads to the same
 * scan, which merges the current holders into the last list and reports a changed list. The watch
 * object and the thread share ownership of the state, so the thread can outlive the object when
 * the callback destroys it. The mutex guards the reader list alone; the options are filled in
 * before the thread starts.
 */
#include "platform/v4l2loopback/v4l2_reader_watch.h"

#include "platform/procfs/device_holders.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace lumeport {

namespace {

// first must be above zero, as a zero first expiry disarms a timerfd instead of firing it at once.
itimerspec timerSpec(std::chrono::milliseconds first, std::chrono::milliseconds interval) {
    auto asTimespec = [](std::chrono::milliseconds value) {
        // 1500 ms becomes 1 s and 500000000 ns; the nanoseconds must stay below one second or the
        // timer call is refused.
        return timespec{static_cast<time_t>(value.count() / 1000), static_cast<long>(value.count() % 1000) * 1000000};
    };
    return {asTimespec(interval), asTimespec(first)};
}

// Needs a non-blocking descriptor: the loop ends when read() finds nothing left and fails.
void drain(int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {}
}

} // namespace

struct V4l2ReaderWatch::State {
    Options options;
    Changed changed;
    int inotifyFd = -1;
    int timerFd = -1;
    int stopFd = -1;
    mutable std::mutex mutex;
    std::vector<int> readers; // guarded by mutex

    ~State() {
        for (int fd : {inotifyFd, timerFd, stopFd})
            if (fd >= 0) ::close(fd);
    }

    // Reads the holders; reports when the list changed. Readers that stay
    // keep their place, new ones are added at the end.
    void scan() {
        std::vector<int> found = processesHoldingOpen(options.node, options.procRoot);
        std::erase(found, static_cast<int>(::getpid()));
        std::vector<int> next;
        {
            std::lock_guard lock(mutex);
            // With readers {7, 3} and found {3, 5, 7}, this loop keeps 7 and 3 and the next adds
            // 5, giving {7, 3, 5}. The binary search needs found in ascending order.
            for (int pid : readers)
                if (std::binary_search(found.begin(), found.end(), pid)) next.push_back(pid);
            for (int pid : found)
                if (std::find(next.begin(), next.end(), pid) == next.end()) next.push_back(pid);
            if (next == readers) return;
            readers = next;
        }
        // Called with the mutex released, so the callback can call readers() without deadlock.
        changed(next);
    }

    std::chrono::milliseconds rescanInterval() const {
        std::lock_guard lock(mutex);
        return readers.empty() ? options.idleRescanInterval : options.rescanInterval;
    }

    // The next scan after first, then every rescan interval for the
    // readers found by then.
    void armTimer(std::chrono::milliseconds first) const {
        const itimerspec timing = timerSpec(first, rescanInterval());
        ::timerfd_settime(timerFd, 0, &timing, nullptr);
    }

    void run() {
        int eventFd = options.eventDescriptor;
        // The inotify watch already exists, so an open during this first scan leaves an event
        // waiting for the loop.
        scan();
        armTimer(rescanInterval());
        for (;;) {
            pollfd fds[4] = {{stopFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}, {timerFd, POLLIN, 0}, {eventFd, POLLPRI, 0}};
            if (::poll(fds, eventFd >= 0 ? 4 : 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked first, so a stop starts no further scan or callback even when other events
            // wait.
            if (fds[0].revents) return;
            bool notice = false;
            if (fds[1].revents & POLLIN) {
                drain(inotifyFd);
                notice = true;
            }
            if (fds[2].revents & POLLIN) drain(timerFd);
            if (eventFd >= 0 && (fds[3].revents & (POLLPRI | POLLERR | POLLHUP))) {
                // A descriptor that stays readable without events would
                // wake this loop forever.
                if (!(options.takeEvents && options.takeEvents())) eventFd = -1;
                notice = true;
            }
            scan();
            // After a notice the timer fires once after settleDelay; that wake-up carries no
            // notice of its own, so the normal interval returns.
            armTimer(notice ? options.settleDelay : rescanInterval());
        }
    }
};

std::unique_ptr<V4l2ReaderWatch> V4l2ReaderWatch::start(Options options, Changed changed, std::string& error) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    state->changed = std::move(changed);
    state->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    state->stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->inotifyFd < 0 || state->timerFd < 0 || state->stopFd < 0) {
        error = std::string("cannot watch readers: ") + std::strerror(errno);
        return nullptr;
    }
    if (::inotify_add_watch(state->inotifyFd, state->options.node.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) <
        0) {
        error = "cannot watch " + state->options.node.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<V4l2ReaderWatch>(new V4l2ReaderWatch(std::move(state)));
}

// The lambda copies state_, not the parameter, which has been moved from by then.
V4l2ReaderWatch::V4l2ReaderWatch(std::shared_ptr<State> state)
    : state_(std::move(state)), thread_([state = state_] { state->run(); }) {}

V4l2ReaderWatch::~V4l2ReaderWatch() {
    stop();
    // Destroyed from inside changed: the thread ends on its own after that
    // call, holding the state it needs.
    if (thread_.joinable()) thread_.detach();
}

void V4l2ReaderWatch::stop() {
    const std::uint64_t one = 1;
    (void)!::write(state_->stopFd, &one, sizeof one);
    // A thread cannot join itself; from inside the callback, run() sees the stop at its next
    // poll().
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::vector<int> V4l2ReaderWatch::readers() const {
    std::lock_guard lock(state_->mutex);
    return state_->readers;
}

} // namespace lumeport
