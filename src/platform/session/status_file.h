#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumeport {

// Replaces the file's contents in one step: a temporary file beside it,
// written and synced, then renamed over it, so a reader never sees half a
// status. False when any step fails (the old contents then stay).
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text);

// The whole file; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// The pid in the instance lock file when that process still runs the
// program `programName`; nullopt otherwise (no instance runs). Reads only:
// it never takes the lock, so it cannot get in the way of an instance
// that is starting.
std::optional<int> runningInstancePid(const std::filesystem::path& lockFile, const std::string& programName);

} // namespace lumeport
