#pragma once

// The seam between LPAuthorization and the operating system's way of running
// a program with administrator rights. A backend hands out sessions; a
// session starts processes with those rights; a process is polled until it
// has ended. The real backend lives in platform/polkit, tests use a fake.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumeport {

// What one poll of a started process found out.
struct ProcessPoll {
    enum class State {
        Running,    // still running
        Exited,     // ended normally; value is its exit status (0-255)
        Signalled,  // ended by a signal; value is the signal number
        WaitFailed, // the process could not be waited for; value is errno
    };
    State state = State::Running;
    int value = 0;
};

class PrivilegedProcess {
public:
    virtual ~PrivilegedProcess() = default;
    // Waits up to `wait` for the process to end, keeping its output drained
    // so that it can never block on a full pipe, and reports what it found.
    virtual ProcessPoll poll(std::chrono::milliseconds wait) = 0;
};

struct ProcessStart {
    int status = 0; // 0 when started, otherwise the reason (an errno value)
    std::unique_ptr<PrivilegedProcess> process;
};

// Administrator rights obtained from the system. Held through a shared
// pointer: every command started with it keeps it alive while it runs.
class PrivilegedSession {
public:
    virtual ~PrivilegedSession() = default;
    // Starts `command` with administrator rights and `arguments` as its
    // argument vector (never through a shell string).
    virtual ProcessStart start(const std::string& command, const std::vector<std::string>& arguments) = 0;
};

struct SessionRequest {
    int status = 0; // 0 when the rights were obtained
    std::shared_ptr<PrivilegedSession> session;
};

class PrivilegeBackend {
public:
    virtual ~PrivilegeBackend() = default;
    // Asks for administrator rights, user interaction allowed.
    virtual SessionRequest createSession() = 0;
};

} // namespace lumeport
