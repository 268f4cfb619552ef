/*
 * Starts child processes, waits for them and stops them, and does the same stopping for processes
 * that are not its children by watching /proc. The member functions of SpawnedProcess learn of an
 * end through reap(), which collects the exit status once and keeps it in end_. After that the
 * object neither waits for nor signals the pid, which the system may have given to another
 * process.
 */
#include "e2e/spawned_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumeport::e2e {

namespace {

using namespace std::chrono_literals;

// An entry without '=' counts as a name in full, since find() then gives npos.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> environmentWith(const std::vector<std::string>& additions) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& addition : additions) replaced = replaced || nameOf(addition) == nameOf(text);
        // An inherited entry gives way to an addition of the same name: with XDG_CONFIG_HOME=/b
        // added, an inherited XDG_CONFIG_HOME=/a is left out. Names are compared whole, so a
        // shared beginning does not matter.
        if (!replaced) result.push_back(text);
    }
    result.insert(result.end(), additions.begin(), additions.end());
    return result;
}

// The pointers lead into the given strings, which must outlive them and stay unchanged. The
// closing null marks the end of the list for the spawn call.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::string ProcessEnd::description() const {
    if (signal != 0) return "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "exited with " + std::to_string(exitCode);
}

std::optional<SpawnedProcess> SpawnedProcess::start(const std::vector<std::string>& argv, const Options& options) {
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentWith(options.environment);
    auto argumentPointers = pointersTo(arguments);
    auto environmentPointers = pointersTo(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.standardOutput.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.standardError.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int error =
        posix_spawnp(&pid, argumentPointers[0], &actions, nullptr, argumentPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (error != 0) return std::nullopt;
    return SpawnedProcess(pid);
}

SpawnedProcess::~SpawnedProcess() {
    if (pid_ > 0 && isRunning()) stop(SIGTERM, 5s);
}

SpawnedProcess& SpawnedProcess::operator=(SpawnedProcess&& other) noexcept {
    if (this != &other) {
        // The process held so far is stopped before its pid is overwritten; otherwise nothing here
        // could signal or reap it again.
        if (pid_ > 0 && isRunning()) stop(SIGTERM, 5s);
        // The source gives up the pid, so two objects never manage the same child.
        pid_ = std::exchange(other.pid_, -1);
        end_ = std::move(other.end_);
    }
    return *this;
}

void SpawnedProcess::reap(bool block) {
    // A child can be waited for only once, so later calls rely on the stored end.
    if (pid_ <= 0 || end_) return;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // 0 means the child still runs and -1 that waitpid failed; both leave end_ unset.
    if (got != pid_) return;
    ProcessEnd result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    end_ = result;
}

bool SpawnedProcess::isRunning() {
    reap(false);
    return pid_ > 0 && !end_;
}

std::optional<ProcessEnd> SpawnedProcess::end() {
    reap(false);
    return end_;
}

std::optional<ProcessEnd> SpawnedProcess::waitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // Looks once more, so that an end during the last sleep is still reported.
    return end();
}

std::optional<ProcessEnd> SpawnedProcess::stop(int signal, std::chrono::milliseconds timeout) {
    if (!isRunning()) return end_;
    ::kill(pid_, signal);
    if (auto ended = waitForEnd(timeout)) return ended;
    ::kill(pid_, SIGKILL);
    // Blocks until the killed child is collected, so it does not linger as a zombie. end() then
    // reports the SIGKILL, while the nullopt returned here says that the first signal did not
    // suffice in time.
    reap(true);
    return std::nullopt;
}

bool processIsAlive(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the parenthesised command name, which may itself hold
    // spaces and parentheses.
    const auto close = line.rfind(')');
    // In "12 (a b) S 1" the state S stands two characters after the last parenthesis, so the line
    // must reach that far.
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    // A zombie has already ended and merely awaits its parent, so it does not count as alive.
    return state != 'Z' && state != 'X';
}

bool stopForeignProcess(pid_t pid, int signal, std::chrono::milliseconds timeout) {
    if (!processIsAlive(pid)) return true;
    ::kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (processIsAlive(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (!processIsAlive(pid)) return true;
    ::kill(pid, SIGKILL);
    // waitpid works only for own children, so this polls, for about 2 seconds (100 times 20 ms),
    // until the kill shows in /proc.
    for (int i = 0; i < 100 && processIsAlive(pid); ++i) std::this_thread::sleep_for(20ms);
    return !processIsAlive(pid);
}

} // namespace lumeport::e2e
