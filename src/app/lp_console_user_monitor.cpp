/*
 * Compares the user id this process runs as with that of the console user and calls the
 * termination function when a reported change makes them differ. The first id is read during
 * construction and is only stored; later ones come through the source's callback into
 * setCurrentUid(). The shared instance is built once from dependencies that must be installed
 * beforehand, all guarded by one mutex.
 */
#include "app/lp_console_user_monitor.h"

#include "app/application_terminator.h"
#include "common/log.h"

#include <unistd.h>

#include <mutex>
#include <string>

namespace lumeport {

namespace {

struct SharedMonitorState {
    std::mutex mutex;
    std::shared_ptr<ConsoleUserSource> source;
    LPConsoleUserMonitor::Terminate terminate;
    std::shared_ptr<LPConsoleUserMonitor> instance;
};

SharedMonitorState& sharedState() {
    static SharedMonitorState state;
    return state;
}

} // namespace

void LPConsoleUserMonitor::setSharedDependencies(std::shared_ptr<ConsoleUserSource> source, Terminate terminate) {
    std::lock_guard lock(sharedState().mutex);
    // Takes effect only before the first shared() call; an instance that exists keeps the source
    // and function it was built with.
    sharedState().source = std::move(source);
    sharedState().terminate = std::move(terminate);
}

std::shared_ptr<LPConsoleUserMonitor> LPConsoleUserMonitor::shared() {
    // Held while the instance is created, so two first callers cannot build two monitors. The
    // source must not call shared() from consoleUser() or startNotifications(), as the mutex is
    // not recursive.
    std::lock_guard lock(sharedState().mutex);
    auto& state = sharedState();
    if (!state.instance) {
        if (!state.source) fatalError("no console user source installed");
        state.instance = create(state.source, state.terminate);
    }
    return state.instance;
}

std::shared_ptr<LPConsoleUserMonitor> LPConsoleUserMonitor::create(std::shared_ptr<ConsoleUserSource> source,
                                                                   Terminate terminate,
                                                                   std::optional<std::uint32_t> processUid) {
    // Calling an empty std::function throws, so an absent one is replaced here, including the one
    // shared() passes on when none was installed.
    if (!terminate) terminate = [] { ApplicationTerminator::requestTermination("LPConsoleUserMonitor"); };
    auto monitor = std::make_shared<LPConsoleUserMonitor>(Passkey{}, std::move(source), std::move(terminate),
                                                          processUid.value_or(::getuid()));
    // Cannot move into the constructor: weak_from_this() is still empty until make_shared has
    // finished.
    monitor->consoleUserMonitorSetup();
    return monitor;
}

// Members are initialized in the order the class declares them, so current_ reads the source
// before source_ takes the pointer. Declaring source_ first would leave a null pointer here and a
// starting id of 0.
LPConsoleUserMonitor::LPConsoleUserMonitor(Passkey, std::shared_ptr<ConsoleUserSource> source, Terminate terminate,
                                           std::uint32_t processUid)
    : LPThreadBase("console"),
      uid_(processUid),
      // The starting value does not run the change rule: an application
      // started while someone else holds the console keeps running, idle.
      current_(getCurrentUid(source.get())),
      source_(std::move(source)),
      terminate_(std::move(terminate)) {}

void LPConsoleUserMonitor::consoleUserMonitorSetup() {
    bool complete = false;
    if (source_) {
        std::weak_ptr<LPConsoleUserMonitor> weakSelf = weak_from_this();
        // The callback holds the monitor weakly; a strong pointer would form a cycle, since the
        // monitor owns the source.
        complete = source_->startNotifications([weakSelf] { consoleUserChangedCallback(weakSelf); });
    } else {
        Log::error("no console user source: console changes will not be seen");
    }
    Log::info(std::string("Console User Monitor Setup ") + (complete ? "Complete" : "Failed"));
}

void LPConsoleUserMonitor::consoleUserChangedCallback(const std::weak_ptr<LPConsoleUserMonitor>& monitor) {
    auto self = monitor.lock();
    if (!self) return;
    Log::info("console user changed");
    self->setCurrentUid(getCurrentUid(self->source_.get()));
}

bool LPConsoleUserMonitor::isConsoleUser() const { return uid_ == current_.load(); }

void LPConsoleUserMonitor::setCurrentUid(std::uint32_t uid) {
    // Must precede the check below, which reads this value. If the process runs as 1000, a report
    // of 1000 returns early, while 1001, or 0 for an empty console, terminates.
    current_.store(uid);
    Log::info("self = " + std::to_string(uid_) + " -> current = " + std::to_string(uid));
    if (isConsoleUser()) return;
    Log::info("the console passed to another user: terminating");
    terminate_();
}

std::uint32_t LPConsoleUserMonitor::getCurrentUid(ConsoleUserSource* source) {
    std::uint32_t uid = 0;
    if (source == nullptr) return uid;
    if (auto user = source->consoleUser()) {
        uid = user->uid;
        Log::info("name = " + user->name + ", uid = " + std::to_string(user->uid) +
                  ", gid = " + std::to_string(user->gid));
    }
    return uid;
}

} // namespace lumeport
