/*
 * Asks logind which user holds the active session of seat0 and completes the answer from the
 * password database. Whether seats exist is sampled once, in the constructor; without them
 * consoleUser() answers with the process's own user and startNotifications() succeeds without a
 * monitor. With seats, the monitor's descriptor goes to the watcher, whose callback drains the
 * monitor and then calls onChange, after which the owner can ask consoleUser() again.
 */
#include "platform/logind/logind_console_user_source.h"

#include "common/log.h"
#include "common/run_loop.h"

#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lumeport {

namespace {

constexpr const char* kConsoleSeat = "seat0";

bool logindHasSeats() {
    // A negative result is an error, such as logind not running, and counts as no seats just like
    // zero.
    const int seats = sd_get_seats(nullptr);
    return seats > 0;
}

} // namespace

LogindConsoleUserSource::DescriptorWatcher LogindConsoleUserSource::runLoopWatcher() {
    return [](int fd, std::function<void()> onReadable) -> std::function<void()> {
        RunLoop& loop = RunLoop::current();
        const RunLoop::SourceId id = loop.addFdSource(fd, std::move(onReadable));
        // The loop is held by reference, so this stop function must run while that loop still
        // exists.
        return [&loop, id] { loop.removeFdSource(id); };
    };
}

LogindConsoleUserSource::LogindConsoleUserSource(DescriptorWatcher watcher)
    : watcher_(std::move(watcher)), hasSeats_(logindHasSeats()) {
    if (!hasSeats_) {
        Log::info("systemd-logind reports no seats: the process's own user counts as the console user");
    }
}

LogindConsoleUserSource::~LogindConsoleUserSource() {
    // The watch ends first: its callback uses monitor_, and the descriptor belongs to the monitor.
    if (stopWatching_) stopWatching_();
    if (monitor_ != nullptr) sd_login_monitor_unref(monitor_);
}

ConsoleUser LogindConsoleUserSource::userWithId(std::uint32_t uid) {
    ConsoleUser user;
    user.uid = uid;
    // Without a password entry the name stays the number as text, so uid 1000 becomes "1000".
    user.name = std::to_string(uid);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A missing entry also returns 0, with result left null. The entry's strings lie in buffer and
    // are valid only as long as it is.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) {
        user.name = result->pw_name;
        user.gid = result->pw_gid;
    }
    return user;
}

std::optional<ConsoleUser> LogindConsoleUserSource::consoleUser() {
    if (!hasSeats_) return userWithId(::getuid());
    char* session = nullptr;
    uid_t uid = 0;
    const int result = sd_seat_get_active(kConsoleSeat, &session, &uid);
    // The library allocates the session name for the caller; on failure this frees null, which
    // does nothing.
    std::free(session);
    if (result < 0) return std::nullopt; // nobody holds the console (login screen)
    return userWithId(uid);
}

bool LogindConsoleUserSource::startNotifications(std::function<void()> onChange) {
    if (!hasSeats_) return true; // the stand-in user never changes
    if (monitor_ != nullptr) {
        Log::error("console user notifications already started");
        return false;
    }
    // The "seat" category reports every change of a seat's active session.
    const int result = sd_login_monitor_new("seat", &monitor_);
    if (result < 0) {
        Log::error(std::string("cannot create the login monitor: ") + std::strerror(-result));
        monitor_ = nullptr;
        return false;
    }
    const int fd = sd_login_monitor_get_fd(monitor_);
    if (fd < 0) {
        Log::error(std::string("the login monitor has no descriptor: ") + std::strerror(-fd));
        sd_login_monitor_unref(monitor_);
        monitor_ = nullptr;
        return false;
    }
    // Stored before the watch starts, so the first callback already finds it.
    onChange_ = std::move(onChange);
    stopWatching_ = watcher_(fd, [this] {
        // Unless flushed, the descriptor stays readable and the loop would call again without a
        // new change.
        sd_login_monitor_flush(monitor_);
        if (onChange_) onChange_();
    });
    return true;
}

} // namespace lumeport
