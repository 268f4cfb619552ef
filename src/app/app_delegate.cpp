#include "app/app_delegate.h"

#include "common/log.h"

namespace lumeport {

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
        Log::info("another instance is running: terminating");
        dependencies_.terminate();
        return;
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
    if (terminated_) return;
    terminated_ = true;
    Log::info("terminating");
    streamManager_->stop();
    consoleUserMonitor_->stop();
    systemExtensionManager_->stop();
}

bool AppDelegate::isAlreadyLaunching() const {
    const auto& bundle = dependencies_.mainBundle;
    const std::string identifier = bundle.identifier();
    if (identifier.empty()) return false;
    const std::string location = bundle.path().string();
    for (const auto& application : dependencies_.runningApplications->runningApplications()) {
        if (application.processIdentifier == dependencies_.processIdentifier) continue;
        if (dependencies_.supervisorIdentifier != 0 &&
            application.processIdentifier == dependencies_.supervisorIdentifier) {
            continue;
        }
        if (!application.bundlePath) continue;
        if (!dependencies_.executableName.empty() &&
            application.executablePath.filename() != dependencies_.executableName) {
            continue;
        }
        if (application.bundlePath->string() == location) return true;
        if (application.bundleIdentifier && *application.bundleIdentifier == identifier) return true;
    }
    return false;
}

} // namespace lumeport
