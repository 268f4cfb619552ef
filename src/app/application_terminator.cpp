#include "app/application_terminator.h"

#include "common/exit_status.h"
#include "common/log.h"
#include "common/main_queue.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace lumeport {

namespace {

std::mutex pathMutex;

// -1 until the first request.
std::atomic<int> requestedStatus{-1};

ApplicationTerminator::Path& installedPath() {
    static ApplicationTerminator::Path path;
    return path;
}

} // namespace

void ApplicationTerminator::install(Path path) {
    std::lock_guard lock(pathMutex);
    installedPath() = std::move(path);
}

int ApplicationTerminator::exitStatus() {
    const int status = requestedStatus.load();
    return status < 0 ? kExitStatusStop : status;
}

void ApplicationTerminator::requestTermination(std::string_view sender, Ending ending) {
    const bool restart = ending == Ending::restart;
    Log::info("termination requested by " + std::string(sender) + (restart ? " (to be started again)" : ""));
    int unset = -1;
    requestedStatus.compare_exchange_strong(unset, restart ? kExitStatusRestart : kExitStatusStop);
    Path path;
    {
        std::lock_guard lock(pathMutex);
        path = installedPath();
    }
    if (path) {
        path();
        return;
    }
    mainQueue().post([] { std::exit(exitStatus()); });
}

} // namespace lumeport
