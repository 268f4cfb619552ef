#pragma once

#include <string>
#include <vector>

namespace lumeport {

struct CommandResult {
    // The exit status; -1 when the program could not be run or ended by a signal.
    int exitStatus = -1;
    // Standard output and standard error together.
    std::string output;

    bool succeeded() const { return exitStatus == 0; }
};

// Runs a program with an argument vector (never through a shell) and waits
// for it.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::vector<std::string>& argv) = 0;
};

// Finds the program on PATH and runs it as a child process.
class ProcessCommandRunner final : public CommandRunner {
public:
    CommandResult run(const std::vector<std::string>& argv) override;
};

} // namespace lumeport
