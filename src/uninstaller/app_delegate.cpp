/*
 * Handles launch and termination of the uninstaller. Launch looks for another running copy and, if
 * there is one, marks this process as a duplicate and ends it; termination reads that mark to
 * decide whether to clear the shared settings.
 */
#include "uninstaller/app_delegate.h"

#include "app/settings/lp_app_groups.h"
#include "common/log.h"

namespace lumeport {

bool isAlreadyLaunching(const OwnBundle& self, const std::vector<RunningApplication>& running) {
    if (self.identifier.empty()) return false;
    const auto ownPath = self.bundlePath.lexically_normal();
    for (const RunningApplication& other : running) {
        // The list may include this very process, which would otherwise match itself.
        if (other.processIdentifier == self.processIdentifier) continue;
        if (!other.bundlePath) continue;
        if (other.bundlePath->lexically_normal() == ownPath) return true;
        // Catches a copy started from a different folder.
        if (other.bundleIdentifier && *other.bundleIdentifier == self.identifier) return true;
    }
    return false;
}

AppDelegate::AppDelegate(OwnBundle self, std::shared_ptr<UninstallerApplication> application,
                         std::shared_ptr<RunningApplications> runningApplications)
    : self_(std::move(self)), application_(std::move(application)),
      runningApplications_(std::move(runningApplications)) {}

void AppDelegate::applicationDidFinishLaunching() {
    if (self_.shortVersion && self_.buildVersion) {
        Log::info("Version: " + *self_.shortVersion + "." + *self_.buildVersion);
    }
    if (isAlreadyLaunching(self_, runningApplications_->runningApplications())) {
        Log::notice("the uninstaller is already running; this copy ends");
        // Set before terminate(), so that applicationWillTerminate already sees it if it is called
        // from within that call.
        isDuplicate_ = true;
        application_->terminate();
    }
}

void AppDelegate::applicationWillTerminate() {
    // The suite belongs to the uninstaller that is running: a second copy
    // ending at launch must not take the request away from it.
    if (isDuplicate_) return;
    LPAppGroups::clearAll();
}

} // namespace lumeport
