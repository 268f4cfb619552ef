/*
 * Hands out sessions that record each command in the shared backend and return a process with a
 * scripted outcome instead of running anything. A session owns its backend, while the backend
 * refers to the latest session weakly, which avoids a cycle and lets a test see when that session
 * is released. One mutex guards the recorded state.
 */
#include "support/fake_privilege_backend.h"

namespace lumeport {

namespace {

// Reports Running once, then the scripted outcome.
class FakeProcess final : public PrivilegedProcess {
public:
    explicit FakeProcess(ProcessPoll outcome) : outcome_(outcome) {}
    // Returns at once whatever the timeout. The first Running makes the caller go through its
    // waiting path at least once; afterwards the outcome repeats on every poll.
    ProcessPoll poll(std::chrono::milliseconds) override {
        if (!polledOnce_) {
            polledOnce_ = true;
            return {ProcessPoll::State::Running, 0};
        }
        return outcome_;
    }

private:
    ProcessPoll outcome_;
    bool polledOnce_ = false;
};

} // namespace

class FakePrivilegeBackend::Session final : public PrivilegedSession {
public:
    explicit Session(std::shared_ptr<FakePrivilegeBackend> backend) : backend_(std::move(backend)) {}

    ProcessStart start(const std::string& command, const std::vector<std::string>& arguments) override {
        Command recorded{command, arguments};
        ProcessPoll outcome{ProcessPoll::State::Exited, 0};
        std::function<void(const Command&)> hook;
        {
            std::lock_guard lock(backend_->mutex_);
            // Recorded before the start status is checked, so a command that fails to start still
            // shows up in commands().
            backend_->commands_.push_back(recorded);
            if (backend_->startStatus != 0) return {backend_->startStatus, nullptr};
            if (!arguments.empty()) {
                // With arguments {"/a.sh", "x"} the key is "/a.sh"; without an entry, or without
                // arguments, the exit code is 0.
                if (auto found = backend_->outcomes.find(arguments.front()); found != backend_->outcomes.end())
                    outcome = found->second;
            }
            hook = backend_->whileRunning;
        }
        // Runs after the lock is released, so the hook can call commands() without deadlocking.
        if (hook) hook(recorded);
        return {0, std::make_unique<FakeProcess>(outcome)};
    }

private:
    std::shared_ptr<FakePrivilegeBackend> backend_;
};

SessionRequest FakePrivilegeBackend::createSession() {
    std::lock_guard lock(mutex_);
    if (createStatus != 0) return {createStatus, nullptr};
    ++sessionsCreated_;
    // shared_from_this() requires the backend itself to be owned by a shared_ptr.
    auto session = std::make_shared<Session>(shared_from_this());
    latest_ = session;
    return {0, session};
}

std::vector<FakePrivilegeBackend::Command> FakePrivilegeBackend::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

int FakePrivilegeBackend::sessionsCreated() const {
    std::lock_guard lock(mutex_);
    return sessionsCreated_;
}

bool FakePrivilegeBackend::latestSessionAlive() const {
    std::lock_guard lock(mutex_);
    // Also false before the first session has been created.
    return !latest_.expired();
}

} // namespace lumeport
