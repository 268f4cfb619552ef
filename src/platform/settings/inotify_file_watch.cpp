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
    std::filesystem::path folder;
    std::string fileName;
    std::function<void()> onChange;
    // The folder's watch, -1 while the folder is gone; the parent's watch
    // sees it come back (made anew or moved back) under its name.
    int folderWatch = -1;
    int parentWatch = -1;

    ~State() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }
};

namespace {

constexpr std::uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

// Watches the folder at its path now; false (the watch stays off) when
// there is no folder there, or only a link to one.
bool armFolderWatch(InotifyFileWatch::State& state) {
    const int watch = inotify_add_watch(state.inotifyFd, state.folder.c_str(), kFolderMask);
    if (watch < 0) return false;
    state.folderWatch = watch;
    return true;
}

void disarmFolderWatch(InotifyFileWatch::State& state) {
    if (state.folderWatch < 0) return;
    inotify_rm_watch(state.inotifyFd, state.folderWatch);
    state.folderWatch = -1;
}

// Handles one event; true when the watched file may have changed.
bool handle(InotifyFileWatch::State& state, const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost: the folder may have gone or come back meanwhile.
        disarmFolderWatch(state);
        armFolderWatch(state);
        return true;
    }
    const std::string name = event.len > 0 ? std::string(event.name) : std::string();
    if (event.wd == state.parentWatch) {
        if (name != state.folder.filename().string()) return false;
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            // Back under its name: what it holds now is read again.
            disarmFolderWatch(state);
            if (armFolderWatch(state)) Log::info("the shared settings folder is back: " + state.folder.string());
        }
        return true;
    }
    if (event.wd != state.folderWatch) return false; // a watch already given up
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        // A folder moved away keeps its watch: it no longer holds the file
        // at this path.
        Log::info("the shared settings folder was removed or moved: " + state.folder.string());
        disarmFolderWatch(state);
        return true;
    }
    return name == state.fileName;
}

// Reads every queued event; true when one concerns the watched file.
bool drainEvents(InotifyFileWatch::State& state) {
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
            if (handle(state, *event)) relevant = true;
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
    state->folder = folder.lexically_normal();
    if (!state->folder.has_filename()) state->folder = state->folder.parent_path();
    state->fileName = std::move(fileName);
    state->onChange = std::move(onChange);
    state->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->inotifyFd < 0 || state->stopFd < 0) {
        Log::error(std::string("cannot set up the settings watch: ") + std::strerror(errno));
        return nullptr;
    }
    const std::filesystem::path parent = state->folder.parent_path();
    state->parentWatch = inotify_add_watch(state->inotifyFd, parent.c_str(), kParentMask);
    if (state->parentWatch < 0) {
        Log::error("cannot watch " + parent.string() + ": " + std::strerror(errno));
        return nullptr;
    }
    if (!armFolderWatch(*state)) {
        Log::error("cannot watch " + state->folder.string() + ": " + std::strerror(errno));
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
