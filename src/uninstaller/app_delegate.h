#pragma once

// The uninstaller's application delegate: logs the version at launch, lets
// only one uninstaller run at a time, and empties the shared settings when
// it ends.

#include "common/running_applications.h"
#include "uninstaller/uninstaller_host.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lumeport {

// What the delegate knows of its own process and bundle.
struct OwnBundle {
    int processIdentifier = 0;
    std::filesystem::path bundlePath;
    std::string identifier;                  // empty when the bundle has none
    std::optional<std::string> shortVersion; // CFBundleShortVersionString
    std::optional<std::string> buildVersion; // CFBundleVersion
};

// True when another running application (not processIdentifier) is the
// same program: its bundle is at the same place, or it has the same bundle
// identifier. Applications without a bundle are skipped; without an
// identifier of its own the answer is false.
bool isAlreadyLaunching(const OwnBundle& self, const std::vector<RunningApplication>& running);

class AppDelegate {
public:
    AppDelegate(OwnBundle self, std::shared_ptr<UninstallerApplication> application,
                std::shared_ptr<RunningApplications> runningApplications);

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool applicationSupportsSecureRestorableState() const { return true; }
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    // True once launch found another uninstaller running; this one then
    // shows no window and ends.
    bool isDuplicate() const { return isDuplicate_; }

private:
    OwnBundle self_;
    std::shared_ptr<UninstallerApplication> application_;
    std::shared_ptr<RunningApplications> runningApplications_;
    bool isDuplicate_ = false;
};

} // namespace lumeport
