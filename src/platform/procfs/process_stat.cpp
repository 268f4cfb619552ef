/*
 * Reads process state from procfs and picks this user's processes by session or by program.
 * readProcessStat parses one stat file; ownProcesses applies it to every numbered folder and drops
 * ended processes and other users' ones. Both queries work on that one list, a snapshot whose
 * processes may change or end meanwhile.
 */
#include "platform/procfs/process_stat.h"

#include "platform/procfs/proc_file.h"
#include "platform/procfs/process_path.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeport {

namespace {

// The whole name must be a positive number: "42" gives 42, while "self", "42x" and "0" give
// nothing.
std::optional<int> processIdentifierOf(const std::string& name) {
    int pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

} // namespace

std::optional<ProcessStat> readProcessStat(int processIdentifier, const std::filesystem::path& procRoot) {
    if (processIdentifier <= 0) return std::nullopt;
    const auto text = readProcFile(procRoot / std::to_string(processIdentifier) / "stat", 4096);
    if (!text) return std::nullopt;
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Field 3 is the state, 4 the parent, 6 the session, 22 the start time.
    std::istringstream fields(text->substr(close + 1));
    ProcessStat stat;
    int group = 0;
    // In "42 (a b) S 1 42 40 ..." reading starts at S, so the parent is 1, the group 42 and the
    // session 40.
    fields >> stat.state >> stat.parent >> group >> stat.session;
    std::string skipped;
    for (int field = 7; field <= 21; ++field) fields >> skipped;
    // A stream that failed once stays failed, so this check also catches a missing or malformed
    // earlier field.
    if (!(fields >> stat.startTime)) return std::nullopt;
    return stat;
}

namespace {

// Every live process of this user with its stat fields, in ascending pid order.
std::vector<std::pair<int, ProcessStat>> ownProcesses(const std::filesystem::path& procRoot) {
    std::vector<std::pair<int, ProcessStat>> processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(procRoot, error)) {
        const auto pid = processIdentifierOf(entry.path().filename().string());
        if (!pid) continue;
        struct stat owner {};
        // The owner of the folder stands for the user of the process. A failed stat usually means
        // it ended after the listing, so it is skipped.
        if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) continue;
        const auto stat = readProcessStat(*pid, procRoot);
        if (stat && !stat->hasEnded()) processes.emplace_back(*pid, *stat);
    }
    // Directory order is unspecified; the callers' ascending order comes from this sort.
    std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return processes;
}

} // namespace

std::vector<int> processesOfSession(int session, const std::filesystem::path& procRoot) {
    std::vector<int> members;
    if (session <= 0) return members;
    for (const auto& [pid, stat] : ownProcesses(procRoot)) {
        if (stat.session == session) members.push_back(pid);
    }
    return members;
}

std::vector<int> stoppedServingProcesses(const std::filesystem::path& installedPath,
                                         const std::filesystem::path& procRoot) {
    const auto processes = ownProcesses(procRoot);
    if (installedPath.empty()) return {};
    const auto program = resolvedExecutablePath(installedPath);
    const auto runsProgram = [&](int pid) {
        const auto running = processExecutablePath(pid, procRoot);
        return running && resolvedExecutablePath(*running) == program;
    };
    std::vector<int> stopped;
    for (const auto& [pid, stat] : processes) {
        // The state is tested first because runsProgram reads a link and resolves a path for each
        // process.
        if (!stat.isStopped() || !runsProgram(pid)) continue;
        // If 100 is stopped and its child 101 runs the same program, 100 is left out; 101 is
        // listed only if it is stopped too. The child need not be stopped to count, but an ended
        // one is not in the list.
        const bool supervises = std::any_of(processes.begin(), processes.end(), [&](const auto& other) {
            return other.second.parent == pid && runsProgram(other.first);
        });
        if (!supervises) stopped.push_back(pid);
    }
    return stopped;
}

} // namespace lumeport
