#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumeport {

// Why a running process is not a run of the program installed at
// installedProgram in this process's own world, judged from what the kernel
// says rather than from a path: it runs in another mount or user namespace
// (where a path can name any file), or its executable (stat through
// /proc/PID/exe) is another file than installedProgram by device and inode.
// Nothing when it is. A process that cannot be inspected is refused too.
std::optional<std::string> foreignExecutableIn(int processIdentifier, const std::filesystem::path& installedProgram,
                                               const std::filesystem::path& procRoot = "/proc");

} // namespace lumeport
