#pragma once

// A privilege backend for tests: sessions and commands are recorded, not
// run. Each command's outcome is scripted by the path of its first
// argument (the script), and a hook may run while the command "runs".

#include "uninstaller/privilege_backend.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumeport {

class FakePrivilegeBackend final : public PrivilegeBackend, public std::enable_shared_from_this<FakePrivilegeBackend> {
public:
    struct Command {
        std::string command;
        std::vector<std::string> arguments;
    };

    // createSession answers this status (0: rights obtained).
    int createStatus = 0;
    // start() answers this status (0: started).
    int startStatus = 0;
    // Outcome per first argument; unlisted commands exit with 0.
    std::map<std::string, ProcessPoll> outcomes;
    // Called on the thread that runs a command, before it "ends".
    std::function<void(const Command&)> whileRunning;

    SessionRequest createSession() override;

    std::vector<Command> commands() const;
    int sessionsCreated() const;
    // True while some reference to the latest session is held.
    bool latestSessionAlive() const;

private:
    class Session;
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    int sessionsCreated_ = 0;
    std::weak_ptr<PrivilegedSession> latest_;
};

} // namespace lumeport
