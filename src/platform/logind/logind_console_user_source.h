#pragma once

#include "app/console_user_source.h"

#include <functional>
#include <optional>

struct sd_login_monitor;

namespace lumeport {

// The console user from systemd-logind: the user of the active session of
// seat0, with changes from a login monitor whose descriptor the creating
// thread's loop watches.
//
// Where logind keeps no seats at all (not running, or a machine without
// one), the process's own user counts as the console user and never
// changes; one info line says so.
class LogindConsoleUserSource final : public ConsoleUserSource {
public:
    // Has the calling thread's loop call onReadable whenever fd is readable;
    // returns what stops that.
    using DescriptorWatcher = std::function<std::function<void()>(int fd, std::function<void()> onReadable)>;

    // A watcher on RunLoop::current() of the thread that calls it. A main
    // thread that runs another event loop passes a watcher of that loop.
    static DescriptorWatcher runLoopWatcher();

    explicit LogindConsoleUserSource(DescriptorWatcher watcher = runLoopWatcher());
    ~LogindConsoleUserSource() override;
    LogindConsoleUserSource(const LogindConsoleUserSource&) = delete;
    LogindConsoleUserSource& operator=(const LogindConsoleUserSource&) = delete;

    std::optional<ConsoleUser> consoleUser() override;
    bool startNotifications(std::function<void()> onChange) override;

    // False where logind keeps no seats and the process's user stands in.
    bool hasSeats() const { return hasSeats_; }

private:
    static ConsoleUser userWithId(std::uint32_t uid);

    const DescriptorWatcher watcher_;
    const bool hasSeats_;
    sd_login_monitor* monitor_ = nullptr;
    std::function<void()> stopWatching_;
    std::function<void()> onChange_;
};

} // namespace lumeport
