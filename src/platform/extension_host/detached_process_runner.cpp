/*
 * Starts a program through a double fork, so that it runs in a session apart from the host, and
 * later finds, stops or replaces it. A process counts as the recorded one only when its id and its
 * start time both match; isRunning, stop and restart all rest on that check. stop and restart
 * signal every process of that session, not just the recorded one. start fills the pid and start
 * time that the other calls need, so the caller has to keep the state between calls.
 */
#include "platform/extension_host/detached_process_runner.h"

#include "common/log.h"
#include "platform/procfs/process_stat.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <string_view>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumeport {

namespace {

// True only when all size bytes arrived; end of file before that gives false. start() uses both
// outcomes: without a pid the second fork failed, and without an error number execve succeeded.
bool readAll(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Calls nothing but write, so it may run between fork and exec. An error ends it silently, and the
// reader then notices the missing bytes.
void writeAll(int fd, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

// The start time guards against a reused id: with pid 4120 and start time 88000 recorded, a later
// process 4120 that started at 95000 does not match. A cleared state (pid 0) is turned away before
// any lookup.
bool isOurProcess(const InstalledCopyState& state) {
    if (state.pid <= 0) return false;
    const auto started = DetachedProcessRunner::processStartTime(state.pid);
    return started && *started == state.startTime;
}

} // namespace

DetachedProcessRunner::DetachedProcessRunner(std::chrono::milliseconds startGrace, std::filesystem::path output)
    : startGrace_(startGrace), output_(std::move(output)) {}

std::optional<unsigned long long> DetachedProcessRunner::processStartTime(long long pid) {
    const auto stat = readProcessStat(static_cast<int>(pid));
    if (!stat || stat->hasEnded()) return std::nullopt;
    return stat->startTime;
}

std::optional<std::string> DetachedProcessRunner::start(const std::string& identifier,
                                                        const std::filesystem::path& program,
                                                        InstalledCopyState& state) {
    // Everything the children need is prepared before fork: after it, only
    // async-signal-safe calls.
    const std::string programText = program.string();
    const std::string outputText = output_.empty() ? std::string("/dev/null") : output_.string();
    char* const argv[] = {const_cast<char*>(programText.c_str()), nullptr};
    // The extension is nobody else's supervised child: it supervises itself,
    // unless supervision is switched off altogether.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable = *entry;
        // The equals sign in the prefix keeps variables whose names only begin the same way.
        // LUMEPORT_SUPERVISOR=1 is left out, while LUMEPORT_SUPERVISOR=none is passed on.
        if (variable.starts_with("LUMEPORT_SUPERVISOR=") && variable != "LUMEPORT_SUPERVISOR=none") continue;
        environment.push_back(*entry);
    }
    environment.push_back(nullptr);

    // The pipe brings back the program's pid and, if execve fails, its errno. With O_CLOEXEC a
    // successful execve closes the program's end, so the parent sees end of file instead of an
    // error number.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::string("fork: ") + std::strerror(error);
    }
    if (middle == 0) {
        // Middle child: a new session, then the program's process, which
        // init adopts once this one exits.
        ::close(report[0]);
        ::setsid();
        // After this fork the program is a member of the new session but not its leader, so
        // opening a terminal cannot give it a controlling one. The session id is the middle
        // child's pid, which is why sessionOf() has to look it up.
        const pid_t child = ::fork();
        if (child < 0) _exit(1);
        if (child > 0) {
            const long long pid = child;
            writeAll(report[1], &pid, sizeof pid);
            _exit(0);
        }
        // Blocked and ignored signals stay so across execve. Without this reset, a SIGTERM the
        // host blocks or ignores would not reach the program either, and stop() would run into its
        // deadline.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outputText.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // Nothing of the host's open files goes along into the extension.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // This exit sends no error number, so start() reports it as a program that ended right
        // after it started.
        if (::chdir("/") != 0) _exit(126);
        ::execve(argv[0], argv, environment.data());
        const int error = errno;
        writeAll(report[1], &error, sizeof error);
        _exit(127);
    }

    ::close(report[1]);
    int status = 0;
    // The middle child exits as soon as it has forked, so this wait is short and leaves no zombie;
    // the program itself is for init to reap.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    long long pid = 0;
    const bool gotPid = readAll(report[0], &pid, sizeof pid);
    int execError = 0;
    // Blocks until the program's process has either entered execve successfully or reported why it
    // could not.
    const bool execFailed = gotPid && readAll(report[0], &execError, sizeof execError);
    ::close(report[0]);
    if (!gotPid) return std::string("the extension's process could not be created");
    if (execFailed) return "cannot run " + programText + ": " + std::strerror(execError);

    // The start time is taken before and after the grace period. Comparing the two catches a
    // program that ended as well as another process that took over its id meanwhile.
    const auto startTime = processStartTime(pid);
    std::this_thread::sleep_for(startGrace_);
    const auto stillRunning = processStartTime(pid);
    if (!startTime || !stillRunning || *stillRunning != *startTime) {
        return programText + " ended right after it started";
    }
    // The state is written only here, after every check, so a failed start leaves what the caller
    // passed in.
    state.pid = pid;
    state.startTime = *startTime;
    Log::info("started " + identifier + " as process " + std::to_string(pid));
    return std::nullopt;
}

void DetachedProcessRunner::stop(const std::string& identifier, InstalledCopyState& state) {
    // When the recorded process is gone nothing is signalled, but the state is cleared all the
    // same.
    if (const int session = sessionOf(state); session > 0) {
        ::kill(static_cast<pid_t>(state.pid), SIGTERM);
        // A stopped process keeps its SIGTERM (and the one its supervisor
        // passes on) until it is continued.
        for (const int member : processesOfSession(session)) ::kill(member, SIGCONT);
        // The wait is for the whole session to empty, looked at every 20 ms, so a helper that
        // outlives the program still counts as running.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!processesOfSession(session).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!processesOfSession(session).empty()) {
            Log::error(identifier + " did not end on SIGTERM; killing it");
            killSession(session);
        }
    }
    state.pid = 0;
    state.startTime = 0;
}

std::optional<std::string> DetachedProcessRunner::restart(const std::string& identifier,
                                                          const std::filesystem::path& program,
                                                          InstalledCopyState& state) {
    if (const int session = sessionOf(state); session > 0) {
        for (const int member : processesOfSession(session)) {
            const auto stat = readProcessStat(member);
            if (stat && stat->isStopped()) {
                Log::notice(identifier + ": process " + std::to_string(member) + " is stopped; killing it");
            }
        }
        // SIGKILL ends a stopped process without a SIGCONT, so unlike stop() this needs no second
        // signal.
        killSession(session);
    }
    // Cleared before the new start, so that a failed one does not leave the killed process on
    // record.
    state.pid = 0;
    state.startTime = 0;
    return start(identifier, program, state);
}

// The identity check comes first: a reused pid would otherwise lead to a stranger's session, and
// all of that session would be signalled.
int DetachedProcessRunner::sessionOf(const InstalledCopyState& state) {
    if (!isOurProcess(state)) return 0;
    const auto stat = readProcessStat(static_cast<int>(state.pid));
    // Never this process's own session: the started one made a new one.
    if (!stat || stat->session <= 0 || stat->session == ::getsid(0)) return 0;
    return stat->session;
}

void DetachedProcessRunner::killSession(int session) {
    for (const int member : processesOfSession(session)) ::kill(member, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!processesOfSession(session).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool DetachedProcessRunner::isRunning(const std::string& identifier, const InstalledCopyState& state) {
    (void)identifier;
    return isOurProcess(state);
}

} // namespace lumeport
