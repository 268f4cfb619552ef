#pragma once

// The uninstaller's desktop operations on Qt: quitting through the event
// loop, raising the window, launching an application bundle as a detached
// process, and one-shot timers on the main thread.

#include "uninstaller/uninstaller_host.h"

#include <QPointer>
#include <QWidget>

#include <string>

namespace lumeport {

class QtUninstallerApplication final : public UninstallerApplication {
public:
    // Quits once the event loop runs (also when asked during launch).
    void terminate() override;
    void activateIgnoringOtherApps() override;

    void setWindow(QWidget* window) { window_ = window; }

private:
    QPointer<QWidget> window_;
};

class QtWorkspace final : public Workspace {
public:
    // executableName: the file name of the executable in the bundle's bin/.
    explicit QtWorkspace(std::string executableName) : executableName_(std::move(executableName)) {}
    bool openApplication(const std::filesystem::path& bundlePath) override;

private:
    std::string executableName_;
};

class QtOneShotTimers final : public OneShotTimers {
public:
    std::shared_ptr<OneShotTimer> schedule(std::chrono::duration<double> interval,
                                           std::function<void()> action) override;
};

} // namespace lumeport
