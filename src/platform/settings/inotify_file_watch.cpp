#include "platform/settings/inotify_file_watch.h"

#include "common/log.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lumeport {

struct InotifyFileWatch::State {
    int inotifyFd = -1;
    int stopFd = -1;
    std::string fileName;
    std::function<void()> onChange;

    ~State() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }
};

namespace {

constexpr std::uint32_t kWatchMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// Reads every queued event; true when one concerns the watched file.
bool drainEvents(const InotifyFileWatch::State& state) {
    bool relevant = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(state.inotifyFd, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) continue;
            break; // EAGAIN: drained
        }
        if (length == 0) break;
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                relevant = true; // events were lost: assume the file changed
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                Log::error("the shared settings folder was removed or moved; its changes are no longer seen");
                relevant = true;
            } else if (event->len > 0 && state.fileName == event->name) {
                relevant = true;
            }
        }
    }
    return relevant;
}

void runWatch(const std::shared_ptr<InotifyFileWatch::State>& state) {
    pthread_setname_np(pthread_self(), "settings-watch");
    pollfd fds[2] = {{state->inotifyFd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Log::error(std::string("poll on the settings watch failed: ") + std::strerror(errno));
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if ((fds[0].revents & POLLIN) && drainEvents(*state)) state->onChange();
    }
}

} // namespace

std::unique_ptr<InotifyFileWatch> InotifyFileWatch::start(const std::filesystem::path& folder, std::string fileName,
                                                          std::function<void()> onChange) {
    auto state = std::make_shared<State>();
    state->fileName = std::move(fileName);
    state->onChange = std::move(onChange);
    state->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->inotifyFd < 0 || state->stopFd < 0) {
        Log::error(std::string("cannot set up the settings watch: ") + std::strerror(errno));
        return nullptr;
    }
    if (inotify_add_watch(state->inotifyFd, folder.c_str(), kWatchMask) < 0) {
        Log::error("cannot watch " + folder.string() + ": " + std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<InotifyFileWatch>(new InotifyFileWatch(std::move(state)));
}

InotifyFileWatch::InotifyFileWatch(std::shared_ptr<State> state)
    : state_(std::move(state)), thread_([state = state_] { runWatch(state); }) {}

InotifyFileWatch::~InotifyFileWatch() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->stopFd, &one, sizeof one);
    if (!thread_.joinable()) return;
    // Destroyed from its own callback: the thread ends after the callback
    // returns and keeps its state alive until then.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

} // namespace lumeport
