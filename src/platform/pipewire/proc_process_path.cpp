/*
 * Turns a process number into its executable's path with one readlink, reporting each failure as
 * "unknown".
 */
#include "platform/pipewire/proc_process_path.h"

#include <unistd.h>

#include <array>

namespace lumeport {

std::string procProcessPath(int processIdentifier) {
    if (processIdentifier <= 0) return "unknown";
    const std::string link = "/proc/" + std::to_string(processIdentifier) + "/exe";
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target off without an error, so a completely filled buffer counts as
    // failure: 4095 bytes still pass, 4096 do not.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return "unknown";
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

} // namespace lumeport
