#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumeport {

// The one reader of process executables from /proc, used wherever a running
// process is matched against an installed program (the clients a video
// application counts as, the producer allowed to feed the sink, the running
// copies of a program).
//
// Deleted executables: when a program's file is replaced (a package upgrade)
// or removed while it runs, the kernel reports "PATH (deleted)". The process
// still is the program installed at PATH, so the mark is taken off. A file
// whose name really ends in " (deleted)" keeps its name: the mark is only
// removed when the named file is not the running executable itself.

// The executable path of the process, without the deleted mark; absent when
// the process is gone, not ours to inspect, a kernel thread, or pid is not
// positive. procRoot is /proc outside tests.
std::optional<std::filesystem::path> processExecutablePath(int processIdentifier,
                                                           const std::filesystem::path& procRoot = "/proc");

// The same, as the text "unknown" when it cannot be read: the form the
// client lists and log lines use.
std::string processExecutablePathText(int processIdentifier);

// The path with every symbolic link of its existing part resolved, so that an
// install prefix reached through a symlink compares equal to the path the
// kernel reports. A path that cannot be resolved is returned normalized.
std::filesystem::path resolvedExecutablePath(const std::filesystem::path& path);

// Whether the running process is the program installed at installedPath
// (both sides resolved; a replaced or removed executable still matches).
bool isProcessOfExecutable(int processIdentifier, const std::filesystem::path& installedPath);

} // namespace lumeport
