#pragma once

#include "common/running_applications.h"

#include <filesystem>

namespace lumeport {

// The running applications of this user, read from /proc: every process
// owned by the effective user whose executable can be read. Its name is
// the CFBundleName of the bundle around the executable, else the
// executable's file name.
class ProcApplications final : public RunningApplications {
public:
    // procRoot is /proc outside tests.
    explicit ProcApplications(std::filesystem::path procRoot = "/proc");

    std::vector<RunningApplication> runningApplications() const override;
    bool terminate(int processIdentifier) override;
    bool forceTerminate(int processIdentifier) override;

private:
    bool signal(int processIdentifier, int number) const;
    bool ownedByUs(int processIdentifier) const;

    std::filesystem::path procRoot_;
};

} // namespace lumeport
