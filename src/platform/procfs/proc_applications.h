#pragma once

#include "common/running_applications.h"

#include <filesystem>

namespace lumeport {

// The running applications of this user, read from /proc: every process
// owned by the effective user whose executable can be read. Its name is
// the CFBundleName of the bundle around the executable, else the
// executable's file name.
//
// A daemon is a process that systemd runs as a service: the innermost unit
// of its control group (/proc/PID/cgroup) is a ".service" that is not an
// application's ("app-*.service", as desktops launch applications). Login
// sessions ("session-N.scope") and applications ("app-*.scope",
// "app-*.service") are not. Without systemd's units in the control group
// (no systemd, a container) no process is taken for a daemon.
class ProcApplications final : public RunningApplications {
public:
    // procRoot is /proc outside tests.
    explicit ProcApplications(std::filesystem::path procRoot = "/proc");

    std::vector<RunningApplication> runningApplications() const override;
    bool terminate(int processIdentifier) override;
    bool forceTerminate(int processIdentifier) override;

    // Whether the control-group text of a process (/proc/PID/cgroup) makes
    // it a daemon.
    static bool isDaemonControlGroup(const std::string& cgroupText);

private:
    bool signal(int processIdentifier, int number) const;
    bool ownedByUs(int processIdentifier) const;

    std::filesystem::path procRoot_;
};

} // namespace lumeport
