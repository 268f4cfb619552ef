#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace lumeport {

// A larger file in the runtime folder is not one this program wrote.
inline constexpr std::size_t kMaximumRuntimeFileSize = 1 << 20;

// Replaces the file's contents in one step: a temporary file beside it
// ("<path>.tmp", removed and created anew), written and synced, then
// renamed over it, so a reader never sees half a status. Nothing is
// followed or waited on (see platform/files/guarded_file.h); whatever is at
// path (a link, a named pipe) is replaced. False, with *problem, when any
// step fails (the old contents then stay).
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, std::string* problem = nullptr);

// The whole file; nullopt when there is none or it cannot be read: a link,
// a named pipe, a folder or a file over kMaximumRuntimeFileSize is refused
// at once, with *problem saying so.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string* problem = nullptr);

// The pid in the instance lock file when that process still runs the
// program `programName`; nullopt otherwise (no instance runs). Reads only:
// it never takes the lock, so it cannot get in the way of an instance
// that is starting. A lock file that is refused (a link, a named pipe, a
// folder) gives nullopt with *problem saying so: then it cannot be told
// whether an instance runs.
std::optional<int> runningInstancePid(const std::filesystem::path& lockFile, const std::string& programName,
                                      std::string* problem = nullptr);

} // namespace lumeport
