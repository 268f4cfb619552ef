#pragma once

// The uninstaller's window content and the uninstall flow behind it: run
// the uninstall script with administrator rights, launch the background
// application with the deactivation request raised, wait (at most 60 s) for
// its answer in the shared settings, run the removal script on success, and
// show the outcome.

#include "app/settings/shared_defaults.h"
#include "common/main_queue.h"
#include "common/running_applications.h"
#include "uninstaller/localized_strings.h"
#include "uninstaller/lp_authorization.h"
#include "uninstaller/outlets.h"
#include "uninstaller/uninstaller_host.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumeport {

struct ViewControllerEnvironment {
    // Finds resources/<name>.<type> of the uninstaller's bundle.
    using ResourceLocator =
        std::function<std::optional<std::filesystem::path>(const std::string& name, const std::string& type)>;

    std::shared_ptr<UninstallerApplication> application;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<RunningApplications> runningApplications;
    std::shared_ptr<OneShotTimers> timers;
    std::shared_ptr<MainQueue> mainQueue;
    LocalizedStrings strings;
    ResourceLocator resources;
    // The background application's fixed location.
    std::filesystem::path appExecutablePath;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    static std::shared_ptr<ViewController> create(ViewControllerEnvironment environment);
    ~ViewController();

    // Connected by the window before viewDidLoad().
    std::weak_ptr<TextFieldOutlet> lblMessage;
    std::weak_ptr<ProgressIndicatorOutlet> progressIndicator;
    std::weak_ptr<ButtonOutlet> btnCancel;
    std::weak_ptr<ButtonOutlet> btnOk;
    std::weak_ptr<WindowOutlet> window;

    static constexpr double timeoutInterval = 60.0;

    void viewDidLoad();
    void viewDidAppear();
    void actionCancel();
    void actionOk();

private:
    explicit ViewController(ViewControllerEnvironment environment);

    void initUninstall();
    void doUninstall();
    // The steps after the window has shown "uninstalling"; main thread.
    void runUninstallSteps();
    // Where the shared settings deliver a change.
    void handleChangeDeactivateStatus(std::optional<std::uint64_t> newValue);
    void postUninstall(bool result);
    void startTimeoutTimer();
    void timeout();
    void terminateHostAppIfRunning();
    std::optional<std::filesystem::path> appPath() const;

    // Runs work on the main queue if this controller still exists then.
    void onMainQueue(std::function<void(ViewController&)> work,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    std::string localized(const std::string& key) const { return environment_.strings.text(key); }

    const ViewControllerEnvironment environment_;

    // Set on the main thread, read by the change handler on the settings'
    // thread.
    std::mutex authMutex_;
    AuthorizationRef auth;

    std::shared_ptr<SettingsObservation> observer;
    bool isExecuted = false;
    std::shared_ptr<OneShotTimer> timeoutTimer;
};

} // namespace lumeport
