/*
 * Takes the application through launch and termination. Launch first claims the session's single
 * instance, and a copy that does not get it asks to terminate before it registers defaults or
 * starts a worker. The instance that stays registers the defaults, reports a pending deactivation
 * and starts the three workers, which termination stops again.
 */
#include "app/app_delegate.h"

#include "common/log.h"

namespace lumeport {

// The initialisers read dependencies_, not the moved-from parameter, so it must stay declared
// ahead of the workers in the class.
AppDelegate::AppDelegate(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      systemExtensionManager_(dependencies_.systemExtensionManager()),
      consoleUserMonitor_(dependencies_.consoleUserMonitor()),
      streamManager_(dependencies_.streamManager()) {}

void AppDelegate::applicationDidFinishLaunching() {
    const auto& bundle = dependencies_.mainBundle;
    const auto shortVersion = bundle.infoValue("CFBundleShortVersionString");
    const auto buildVersion = bundle.infoValue("CFBundleVersion");
    if (shortVersion && buildVersion) Log::info("Version: " + *shortVersion + "." + *buildVersion);

    if (isAlreadyLaunching()) {
        // isAlreadyLaunching has set claimRefused_ by now: 1 when the claim could not be tried, 0
        // when another instance runs.
        dependencies_.terminate(claimRefused_ ? 1 : 0);
        return;
    }

    if (dependencies_.checkV4l2Device) {
        if (const std::string notice = v4l2DeviceNotice(dependencies_.checkV4l2Device()); !notice.empty())
            Log::notice(notice);
    }

    dependencies_.registerDefaults();
    if (dependencies_.isDeactivate()) {
        Log::info("started by the uninstaller to deactivate the camera extension");
        dependencies_.reportLaunched();
    }

    consoleUserMonitor_->start();
    systemExtensionManager_->start();
    streamManager_->start();
}

void AppDelegate::applicationWillTerminate() {
    // A repeated call returns here, so the workers are stopped once.
    if (terminated_) return;
    terminated_ = true;
    Log::info("terminating");
    // The stream manager is started last and stopped first.
    streamManager_->stop();
    consoleUserMonitor_->stop();
    systemExtensionManager_->stop();
}

bool AppDelegate::isAlreadyLaunching() {
    const InstanceClaim claim = dependencies_.claimInstance();
    if (claim.claimed) {
        // A claim can succeed and still carry a problem; it is logged and the launch goes on.
        if (!claim.problem.empty()) Log::notice(claim.problem);
        return false;
    }
    if (!claim.problem.empty()) {
        claimRefused_ = true;
        Log::notice(claim.problem + "; this copy ends");
        return true;
    }
    const std::string who =
        claim.runningInstancePid ? "pid " + std::to_string(*claim.runningInstancePid) : "pid unknown";
    Log::notice("Corvane Lumeport is already running in this session (" + who + "); this copy ends");
    return true;
}

} // namespace lumeport
