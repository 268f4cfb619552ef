#pragma once

#include "uninstaller/privilege_backend.h"

#include <sys/types.h>

namespace lumeport {

// A child process started with posix_spawn whose standard output is a pipe
// that this object keeps drained (and discards) until the child has ended.
// Standard error is inherited, so the child's messages reach our own log.
class SpawnedProcess final : public PrivilegedProcess {
public:
    // Starts argv[0] (an absolute path) with argv as its argument vector.
    static ProcessStart spawn(const std::vector<std::string>& argv);

    ~SpawnedProcess() override;
    ProcessPoll poll(std::chrono::milliseconds wait) override;

    pid_t pid() const { return pid_; }

private:
    SpawnedProcess(pid_t pid, int outputFd) : pid_(pid), outputFd_(outputFd) {}
    // Reads the output that is available, at most one call's worth so that a
    // program that never stops writing cannot hold us here; closes the pipe
    // at end of file.
    void drainOutput();
    void closeOutput();

    pid_t pid_;
    int outputFd_;
    bool reaped_ = false;
};

} // namespace lumeport
