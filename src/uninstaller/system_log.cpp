#include "uninstaller/system_log.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace lumeport {

void SystemLog::write(std::string_view message) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    std::string line = stamp;
    line += " corvane-lumeport-uninstaller[" + std::to_string(getpid()) + "] ";
    line += message;
    line += '\n';
    // One write per line so that lines of two threads never interleave.
    std::fflush(stderr);
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace lumeport
