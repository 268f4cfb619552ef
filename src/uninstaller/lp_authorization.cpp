/*
 * Obtains administrator rights through an exchangeable backend and runs commands with them,
 * blocking the calling thread until the command has ended. createAuthorization fills the caller's
 * reference, executeCommandWithPrivileges starts a process from that session and polls it, and
 * executeScriptWithPrivileges reduces the result to success or failure. The installed backend is
 * the only state shared between calls, is guarded by a mutex, and has to be set before rights are
 * requested.
 */
#include "uninstaller/lp_authorization.h"

#include "uninstaller/system_log.h"

#include <chrono>
#include <mutex>

namespace lumeport {

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

std::mutex backendMutex;
// Callers must hold backendMutex while they use the returned reference, since it gives direct
// access to the shared pointer.
std::shared_ptr<PrivilegeBackend>& installedBackend() {
    static std::shared_ptr<PrivilegeBackend> backend;
    return backend;
}

// Returns a copy, so the lock is already released while createSession() waits for the user, and a
// backend replaced meanwhile stays alive until that call returns.
std::shared_ptr<PrivilegeBackend> currentBackend() {
    std::lock_guard lock(backendMutex);
    return installedBackend();
}

} // namespace

void LPAuthorization::setBackend(std::shared_ptr<PrivilegeBackend> backend) {
    std::lock_guard lock(backendMutex);
    installedBackend() = std::move(backend);
}

bool LPAuthorization::createAuthorization(AuthorizationRef& auth) {
    SessionRequest request;
    if (auto backend = currentBackend()) {
        request = backend->createSession();
    } else {
        request.status = -1;
    }
    if (request.status != 0 || !request.session) {
        // Status 0 without a session counts as a failure too and is logged as -1.
        const int status = request.status != 0 ? request.status : -1;
        SystemLog::write("Failed to acquire authority. [status:" + std::to_string(status) + "]");
        auth.reset();
        return false;
    }
    auth = std::move(request.session);
    return true;
}

void LPAuthorization::freeAuthorization(AuthorizationRef& auth) { auth.reset(); }

bool LPAuthorization::executeCommandWithPrivileges(const AuthorizationRef& auth, const std::string& command,
                                                   const std::vector<std::string>& args, std::int32_t& ret) {
    // Our own reference keeps the rights alive until the command has ended.
    const AuthorizationRef session = auth;
    ProcessStart start;
    if (session) {
        start = session->start(command, args);
    } else {
        start.status = -1;
    }
    if (start.status != 0 || !start.process) {
        const int status = start.status != 0 ? start.status : -1;
        SystemLog::write("Failed to command. [status:" + std::to_string(status) + "]");
        return false;
    }

    ProcessPoll poll;
    do {
        poll = start.process->poll(kPollInterval);
    } while (poll.state == ProcessPoll::State::Running);

    switch (poll.state) {
        case ProcessPoll::State::Exited: ret = poll.value; return true;
        // Signal 9, for example, is stored as 137, so executeScriptWithPrivileges sees a nonzero
        // code and reports failure.
        case ProcessPoll::State::Signalled:
            // A killed command did not succeed; report it the way a shell does.
            ret = 128 + poll.value;
            return true;
        case ProcessPoll::State::WaitFailed:
        case ProcessPoll::State::Running: break;
    }
    // Without the command's status nothing is known about its outcome:
    // report a failure rather than an exit code of 0.
    SystemLog::write("Failed to wait for command. [errno:" + std::to_string(poll.value) + "]");
    return false;
}

bool LPAuthorization::executeScriptWithPrivileges(const AuthorizationRef& auth, const std::string& path) {
    std::int32_t exitCode = 0;
    if (!executeCommandWithPrivileges(auth, "/bin/sh", {path}, exitCode)) {
        SystemLog::write("command execute failed.");
        return false;
    }
    if (exitCode != 0) {
        SystemLog::write("script execute failed. (" + std::to_string(exitCode) + ")");
        return false;
    }
    return true;
}

} // namespace lumeport
