#include "platform/session/status_file.h"

#include "platform/files/guarded_file.h"
#include "platform/procfs/process_path.h"

#include <cstdlib>

namespace lumeport {

namespace {

// A pid and a newline; anything longer is not a lock file this program wrote.
constexpr std::size_t kMaximumLockFileSize = 64;

} // namespace

bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, std::string* problem) {
    return writeGuardedFileAtomically(path, path.string() + ".tmp", text, problem, ExistingTarget::replaced);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string* problem) {
    auto reading = readGuardedFile(path, kMaximumRuntimeFileSize);
    if (reading.outcome == GuardedRead::Outcome::refused && problem) *problem = reading.problem;
    if (!reading.isRead()) return std::nullopt;
    return std::move(reading.text);
}

std::optional<int> runningInstancePid(const std::filesystem::path& lockFile, const std::string& programName,
                                      std::string* problem) {
    const auto reading = readGuardedFile(lockFile, kMaximumLockFileSize);
    if (reading.outcome == GuardedRead::Outcome::refused && problem) *problem = reading.problem;
    if (!reading.isRead()) return std::nullopt;
    const std::string& text = reading.text;
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || pid <= 0) return std::nullopt;
    // A running program whose file was replaced (a rebuild, an upgrade)
    // keeps its name.
    const auto executable = processExecutablePath(static_cast<int>(pid));
    if (!executable || executable->filename().string() != programName) return std::nullopt;
    return static_cast<int>(pid);
}

} // namespace lumeport
