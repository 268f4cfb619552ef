#pragma once

// The running-applications seam: the user's running programs with the
// bundle they belong to, and asking one of them to end.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

struct RunningApplication {
    int processIdentifier = 0;
    std::filesystem::path executablePath;
    // The bundle's CFBundleName, else the executable's file name; absent
    // when neither is known.
    std::optional<std::string> localizedName;
    // The bundle folder around the executable, when there is one.
    std::optional<std::filesystem::path> bundlePath;
    std::optional<std::string> bundleIdentifier;
    // A daemon: the process of a background service rather than of an
    // application or a login session. It is listed (it can still be a copy
    // of a program to find or end), but never counts as a video client.
    bool isDaemon = false;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;

    // The running applications of this user, in process-identifier order.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // Asks the process to end (SIGTERM); false when it could not be asked.
    virtual bool terminate(int processIdentifier) = 0;
    // Ends the process at once (SIGKILL); false when it could not be done.
    virtual bool forceTerminate(int processIdentifier) = 0;
};

} // namespace lumeport
