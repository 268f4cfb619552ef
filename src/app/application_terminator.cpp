/*
 * Records the first non-zero exit status, then runs the installed path on the caller's thread or,
 * without one, queues a normal exit.
 */
#include "app/application_terminator.h"

#include "common/log.h"
#include "common/main_queue.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace lumeport {

namespace {

std::mutex pathMutex;
std::atomic<int> exitStatusAskedFor{0};

ApplicationTerminator::Path& installedPath() {
    static ApplicationTerminator::Path path;
    return path;
}

} // namespace

void ApplicationTerminator::install(Path path) {
    std::lock_guard lock(pathMutex);
    installedPath() = std::move(path);
}

int ApplicationTerminator::requestedExitStatus() { return exitStatusAskedFor.load(); }

void ApplicationTerminator::requestTermination(std::string_view sender, int exitStatus) {
    Log::info("termination requested by " + std::string(sender));
    if (exitStatus != 0) {
        int none = 0;
        // Swaps only while the stored status is still 0: requests with 3 and then 5 leave 3.
        exitStatusAskedFor.compare_exchange_strong(none, exitStatus);
    }
    Path path;
    {
        // Copied under the lock but called after it is released, so a path may itself call
        // install() without deadlocking.
        std::lock_guard lock(pathMutex);
        path = installedPath();
    }
    if (path) {
        path();
        return;
    }
    // The status is read when the task runs, so one asked for in the meantime still counts.
    mainQueue().post([] { std::exit(requestedExitStatus()); });
}

} // namespace lumeport
