#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace lumeport {

// The fields of /proc/PID/stat the programs look at.
struct ProcessStat {
    // The scheduler state: 'R' running, 'S' sleeping, 'T' stopped by a
    // signal, 't' stopped by a debugger, 'Z' a zombie, ...
    char state = '?';
    int parent = 0;
    int session = 0;
    // Clock ticks since boot when it started: with the pid, it tells a
    // process from a later one that got the same id.
    unsigned long long startTime = 0;

    // Stopped by a signal: it runs nothing until it is continued (SIGCONT),
    // and a SIGTERM waits for that too; only SIGKILL ends it at once. A
    // debugger's stop ('t') is not counted: whoever holds it so decides.
    bool isStopped() const { return state == 'T'; }
    // Ended, with only its exit status left for its parent.
    bool hasEnded() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// The stat fields of a process; absent when there is no such process or
// its file cannot be read. The command name in parentheses may hold spaces
// and parentheses: the fields are read after the last ')'.
std::optional<ProcessStat> readProcessStat(int processIdentifier, const std::filesystem::path& procRoot = "/proc");

// The processes of this user in the session with this id (its leader's
// pid; the members keep it after the leader ended) that have not ended, in
// ascending pid order.
std::vector<int> processesOfSession(int session, const std::filesystem::path& procRoot = "/proc");

// The processes of this user running the program installed at
// installedPath (compared as isProcessOfExecutable does) that are stopped, other than those
// whose child runs it too: a supervisor serves nothing itself. Ascending
// pid order.
std::vector<int> stoppedServingProcesses(const std::filesystem::path& installedPath,
                                         const std::filesystem::path& procRoot = "/proc");

} // namespace lumeport
