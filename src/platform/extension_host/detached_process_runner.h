#pragma once

#include "platform/extension_host/extension_runner.h"

#include <chrono>

namespace lumeport {

// Runs the extension as a detached process of the session (its own session
// id, reparented away from the host) for sessions without a systemd user
// manager. The host starts it again whenever it finds it gone.
class DetachedProcessRunner final : public ExtensionRunner {
public:
    // startGrace: how long a started program must stay up to count as
    // started. output: where its standard output and error go (/dev/null
    // when empty).
    explicit DetachedProcessRunner(std::chrono::milliseconds startGrace = std::chrono::milliseconds(500),
                                   std::filesystem::path output = {});

    ExtensionRunMode mode() const override { return ExtensionRunMode::process; }
    std::optional<std::string> start(const std::string& identifier, const std::filesystem::path& program,
                                     InstalledCopyState& state) override;
    // SIGTERM, and SIGCONT to every process of its session, so that a
    // stopped one gets it too; what is left after 3 s is killed.
    void stop(const std::string& identifier, InstalledCopyState& state) override;
    // SIGKILL of every process of its session (the program and, where it
    // supervises itself, its supervisor), then a new start.
    std::optional<std::string> restart(const std::string& identifier, const std::filesystem::path& program,
                                       InstalledCopyState& state) override;
    bool isRunning(const std::string& identifier, const InstalledCopyState& state) override;
    bool needsSupervision() const override { return true; }

    // The start time of a live process (field 22 of /proc/<pid>/stat);
    // nullopt when there is no such process or it has already ended.
    static std::optional<unsigned long long> processStartTime(long long pid);

private:
    // The started process runs in a session of its own (setsid before it
    // was started): the child its supervisor runs and anything they start
    // are in it too. Its id, 0 when the started process is gone.
    static int sessionOf(const InstalledCopyState& state);
    // SIGKILL of every process of the session; waits up to 2 s until none
    // of it is left.
    static void killSession(int session);

    std::chrono::milliseconds startGrace_;
    std::filesystem::path output_;
};

} // namespace lumeport
