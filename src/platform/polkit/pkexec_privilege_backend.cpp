/*
 * Decides how administrator commands are started: createSession tests for root first, then for an
 * executable pkexec, and otherwise reports ENOENT. Both kinds of session build an argument vector
 * and hand it to SpawnedProcess::spawn, so no shell splits or expands the arguments. They differ
 * only in whether the path of pkexec is put in front.
 */
#include "platform/polkit/pkexec_privilege_backend.h"

#include "platform/polkit/spawned_process.h"

#include <cerrno>
#include <unistd.h>

namespace lumeport {

namespace {

// Already root: no one has to be asked.
class DirectSession final : public PrivilegedSession {
public:
    ProcessStart start(const std::string& command, const std::vector<std::string>& arguments) override {
        std::vector<std::string> argv{command};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return SpawnedProcess::spawn(argv);
    }
};

class PkexecSession final : public PrivilegedSession {
public:
    explicit PkexecSession(std::string pkexecPath) : pkexecPath_(std::move(pkexecPath)) {}

    ProcessStart start(const std::string& command, const std::vector<std::string>& arguments) override {
        // spawn executes entry 0, here pkexec; command "/x/y" with argument "a b" gives three
        // entries, the last one keeping its space.
        std::vector<std::string> argv{pkexecPath_, command};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return SpawnedProcess::spawn(argv);
    }

private:
    std::string pkexecPath_;
};

} // namespace

PkexecPrivilegeBackend::PkexecPrivilegeBackend(std::string pkexecPath, std::function<bool()> isRoot)
    : pkexecPath_(std::move(pkexecPath)), isRoot_(std::move(isRoot)) {
    // Calling an empty std::function throws, so the default must be in place before createSession
    // runs.
    if (!isRoot_) isRoot_ = [] { return geteuid() == 0; };
}

SessionRequest PkexecPrivilegeBackend::createSession() {
    SessionRequest request;
    if (isRoot_()) {
        request.session = std::make_shared<DirectSession>();
    } else if (access(pkexecPath_.c_str(), X_OK) == 0) {
        request.session = std::make_shared<PkexecSession>(pkexecPath_);
    } else {
        request.status = ENOENT;
    }
    return request;
}

} // namespace lumeport
