#pragma once

#include "app/console_user_source.h"
#include "common/thread_base.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumeport {

// Knows whether the console user is the user this process runs as, and
// ends the application when the console passes to someone else (user
// switch, logout to the login screen). The other workers consult
// isConsoleUser() on every tick and stay idle while it is false.
//
// A worker named "console" whose tick does nothing: changes arrive from
// the console user source on the thread that created the monitor.
class LPConsoleUserMonitor : public LPThreadBase, public std::enable_shared_from_this<LPConsoleUserMonitor> {
public:
    using Terminate = std::function<void()>;

    // The source and the termination path of shared(); main() installs
    // them before the application delegate first asks for shared().
    static void setSharedDependencies(std::shared_ptr<ConsoleUserSource> source, Terminate terminate = nullptr);
    // The process's instance, created on first use, on the main thread. A
    // fatal error when no source was installed.
    static std::shared_ptr<LPConsoleUserMonitor> shared();

    // Reads the console user and sets up change reporting on the calling
    // thread. terminate defaults to ApplicationTerminator; processUid to the
    // process's real user id.
    static std::shared_ptr<LPConsoleUserMonitor> create(std::shared_ptr<ConsoleUserSource> source,
                                                        Terminate terminate = nullptr,
                                                        std::optional<std::uint32_t> processUid = std::nullopt);

    // The console user is the user this process runs as. Any thread.
    virtual bool isConsoleUser() const;
    // Stores the console user's id and runs the change rule: anyone other
    // than this process's user ends the application.
    virtual void setCurrentUid(std::uint32_t uid);

    // The console user's id as the source reports it, 0 when nobody holds
    // the console or there is no source.
    static std::uint32_t getCurrentUid(ConsoleUserSource* source);

    std::uint32_t uid() const { return uid_; }
    std::uint32_t currentUid() const { return current_.load(); }

private:
    struct Passkey {};

public:
    LPConsoleUserMonitor(Passkey, std::shared_ptr<ConsoleUserSource> source, Terminate terminate,
                         std::uint32_t processUid);

private:
    void consoleUserMonitorSetup();
    static void consoleUserChangedCallback(const std::weak_ptr<LPConsoleUserMonitor>& monitor);

    const std::uint32_t uid_;
    std::atomic<std::uint32_t> current_;
    const std::shared_ptr<ConsoleUserSource> source_;
    const Terminate terminate_;
};

} // namespace lumeport
