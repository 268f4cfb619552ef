#pragma once

// What the uninstaller's flow asks of the desktop it runs on: ending and
// raising itself, launching an application bundle, and one-shot timers on
// the main thread. The Qt backend implements them in main; tests use fakes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace lumeport {

class UninstallerApplication {
public:
    virtual ~UninstallerApplication() = default;
    // Ends the application through its orderly termination path.
    virtual void terminate() = 0;
    // Brings the uninstaller's window to the front, over other applications.
    virtual void activateIgnoringOtherApps() = 0;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    // Launches the application held in the bundle at bundlePath, detached
    // from the uninstaller. False when it could not be started.
    virtual bool openApplication(const std::filesystem::path& bundlePath) = 0;
};

class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // The action will not run (any more).
    virtual void invalidate() = 0;
};

class OneShotTimers {
public:
    virtual ~OneShotTimers() = default;
    // Runs action once on the main thread after interval, unless the timer
    // is invalidated first.
    virtual std::shared_ptr<OneShotTimer> schedule(std::chrono::duration<double> interval,
                                                   std::function<void()> action) = 0;
};

} // namespace lumeport
