#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace lumeport::e2e {

// How a child process ended, from its wait status.
struct ProcessEnd {
    int exitCode = -1; // the exit status, or -1 when a signal ended it
    int signal = 0;    // the signal that ended it, or 0

    bool exitedWith(int code) const { return signal == 0 && exitCode == code; }
    std::string description() const;
};

// A program this test started, with its standard output and error in files.
// It is ended (SIGTERM, then SIGKILL) when the object goes away, so a failed
// assertion never leaves it behind.
class SpawnedProcess {
public:
    struct Options {
        // NAME=value entries added to (or replacing those of) this process's
        // environment.
        std::vector<std::string> environment;
        std::filesystem::path standardOutput = "/dev/null";
        std::filesystem::path standardError = "/dev/null";
    };

    // nullopt when the program cannot be started.
    static std::optional<SpawnedProcess> start(const std::vector<std::string>& argv, const Options& options);

    SpawnedProcess(SpawnedProcess&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), end_(std::move(other.end_)) {}
    // Ends the program held so far before taking over the other one.
    SpawnedProcess& operator=(SpawnedProcess&& other) noexcept;
    SpawnedProcess(const SpawnedProcess&) = delete;
    ~SpawnedProcess();

    pid_t pid() const { return pid_; }
    // True while the program has not ended (it is reaped when it has).
    bool isRunning();
    // How it ended; nullopt while it runs.
    std::optional<ProcessEnd> end();
    // Waits up to timeout for the program to end by itself.
    std::optional<ProcessEnd> waitForEnd(std::chrono::milliseconds timeout);
    // Sends signal and waits up to timeout for the end; a program that is
    // still running then is killed, and the answer is nullopt.
    std::optional<ProcessEnd> stop(int signal, std::chrono::milliseconds timeout);

private:
    explicit SpawnedProcess(pid_t pid) : pid_(pid) {}
    void reap(bool block);

    pid_t pid_ = -1;
    std::optional<ProcessEnd> end_;
};

// Sends signal to a process this test did not start itself (the detached
// camera extension) and waits up to timeout until it is gone; it is killed
// when it outlives the wait. True when it is gone.
bool stopForeignProcess(pid_t pid, int signal, std::chrono::milliseconds timeout);

// True while pid names a live process (not a zombie).
bool processIsAlive(pid_t pid);

} // namespace lumeport::e2e
