#include "app/application_terminator.h"

#include "common/log.h"
#include "common/main_queue.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace lumeport {

namespace {

std::mutex pathMutex;

ApplicationTerminator::Path& installedPath() {
    static ApplicationTerminator::Path path;
    return path;
}

} // namespace

void ApplicationTerminator::install(Path path) {
    std::lock_guard lock(pathMutex);
    installedPath() = std::move(path);
}

void ApplicationTerminator::requestTermination(std::string_view sender) {
    Log::info("termination requested by " + std::string(sender));
    Path path;
    {
        std::lock_guard lock(pathMutex);
        path = installedPath();
    }
    if (path) {
        path();
        return;
    }
    mainQueue().post([] { std::exit(EXIT_SUCCESS); });
}

} // namespace lumeport
