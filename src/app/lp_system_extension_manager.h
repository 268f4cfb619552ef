#pragma once

#include "app/capture_device_discovery.h"
#include "app/extension_host.h"
#include "app/lp_utility.h"
#include "app/settings/deactivate_status.h"
#include "common/bundle.h"
#include "common/thread_base.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

class LPIntroductionWindowController;

// Keeps the camera extension installed, enabled and at the version shipped
// inside the application, and removes it when the uninstaller asks
// ("isDeactivate"). A worker named "extension": each second it queries the
// installed extension until an enabled one is found, then checks instead
// that the virtual camera is visible. Its requests answer on the main
// queue, where this manager, as their delegate, acts on them. isReady()
// gates streaming.
class LPSystemExtensionManager : public LPThreadBase,
                                 public ExtensionRequestDelegate,
                                 public std::enable_shared_from_this<LPSystemExtensionManager> {
public:
    using IntroductionWindowLoader = std::function<std::shared_ptr<LPIntroductionWindowController>(
        const std::shared_ptr<LPSystemExtensionManager>&)>;
    using ModalAlert = std::function<void(const std::string& messageText, const std::string& informativeText)>;

    // What the manager works with. host, captureDevices,
    // loadIntroductionWindow and runModalAlert are required; the others
    // default to the process's own: the console user monitor, the shared
    // settings, ApplicationTerminator and LPUtility::extensionBundle().
    struct Dependencies {
        std::shared_ptr<ExtensionHost> host;
        std::shared_ptr<CaptureDeviceDiscovery> captureDevices;
        IntroductionWindowLoader loadIntroductionWindow;
        // Shows the alert and returns once the user dismissed it.
        ModalAlert runModalAlert;
        std::function<bool()> isConsoleUser;
        std::function<bool()> isDeactivate;
        std::function<void(DeactivateStatus)> setDeactivateStatus;
        std::function<void()> terminate;
        std::function<Bundle()> extensionBundle;
        // Whether a window can reach the user (a display is there). Without
        // one the first start cannot show its introduction window: it tells
        // the user what to run instead and ends with kExitNeedsActivation.
        std::function<bool()> hasDisplay;
        std::function<void(int exitStatus)> terminateWithStatus;
    };

    // The exit status of a first start that could not show its
    // introduction window.
    static constexpr int kExitNeedsActivation = 3;

    // main() installs the dependencies of shared() before the application
    // delegate first asks for it.
    static void setSharedDependencies(Dependencies dependencies);
    // The process's instance, created on first use (on the main thread)
    // with the thread name "extension". A fatal error when no dependencies
    // were installed.
    static std::shared_ptr<LPSystemExtensionManager> shared();

    // Resolves the extension bundle and creates the activation and
    // properties requests; nothing is submitted yet. Main thread.
    static std::shared_ptr<LPSystemExtensionManager> create(Dependencies dependencies,
                                                            std::string monitorName = "extension");

    // An enabled extension was found; streaming may proceed. Any thread.
    bool isReady() const { return isReady_.load(); }
    bool isReplaceRequesting() const { return isReplaceRequesting_.load(); }
    // "SHORT.BUILD" of the enabled extension found last; empty until one
    // was found. Any thread.
    std::string installedExtensionVersion() const;
    // An installed extension waits for the user's approval.
    bool isShowUserApprovalDialog() const { return isShowUserApprovalDialog_.load(); }
    // The shipped extension bundle. Main thread.
    const std::optional<Bundle>& bundle() const { return bundle_; }
    std::optional<ComparisonResult> comparisonResult() const { return comparisonResult_; }
    std::shared_ptr<LPIntroductionWindowController> introductionWindowController() const {
        return introductionWindowController_;
    }
    std::shared_ptr<ExtensionRequest> activateSystemExtensionRequest() const { return activateRequest_; }
    std::shared_ptr<ExtensionRequest> propertiesSystemExtensionRequest() const { return propertiesRequest_; }
    std::shared_ptr<ExtensionRequest> deactivateSystemExtensionRequest() const { return deactivateRequest_; }
    std::shared_ptr<ExtensionRequest> restartSystemExtensionRequest() const { return restartRequest_; }

    // Submits the activation request. Main thread.
    virtual void activate();
    // Submits a deactivation request unless one is outstanding, and reports
    // "deactivating". Main thread.
    void deactivate();
    // Has the host end the camera extension, which serves no more (reason
    // says how that showed), and start it again, unless a restart is under
    // way. Until it has answered, and for kTicksAfterRestart ticks after,
    // a missing virtual camera is waited for instead of restarting the
    // application. Any thread.
    void restartExtension(const std::string& reason);
    bool isRestartingExtension() const { return isRestartingExtension_.load(); }
    static constexpr int kTicksAfterRestart = 5;

    // The tick, on the worker thread.
    void monitor(const TimerHandle& timer) override;

    ExtensionReplacementAction requestActionForReplacingExtension(const ExtensionRequest& request,
                                                                  const ExtensionProperties& existing,
                                                                  const ExtensionProperties& replacement) override;
    void requestNeedsUserApproval(const ExtensionRequest& request) override;
    void requestDidFinishWithResult(const ExtensionRequest& request, ExtensionRequestResult result) override;
    void requestDidFailWithError(const ExtensionRequest& request, const ExtensionRequestError& error) override;
    void requestFoundProperties(const ExtensionRequest& request,
                                const std::vector<ExtensionProperties>& properties) override;

    // The shipped extension's version against an installed one: shipped
    // short version against installed short version, then the build
    // versions. Descending means the shipped extension is newer. Same when
    // the shipped bundle lacks either version.
    ComparisonResult compareVersion(const std::string& shortVersion, const std::string& version) const;

    // "Unknown", "MissingEntitlement", ... "Not Defined Error Code".
    static std::string errorCodeName(long code);
    // "Version: 1.2.0 isEnabled: true isAwaitingUserApproval: false"
    static std::string versionLine(const ExtensionProperties& properties);

private:
    struct Passkey {};

public:
    LPSystemExtensionManager(Passkey, Dependencies dependencies, std::string monitorName);

private:
    void createRequests();
    const Bundle& resolvedBundle();
    void foundProperties(const std::vector<ExtensionProperties>& properties);
    void foundPropertiesDeactivate(const std::vector<ExtensionProperties>& properties);
    void setIsShowUserApprovalDialog(const ExtensionProperties& properties);
    void showIntroductionWindow();
    void terminateApplication();
    // Ends the application with kExitStatusRestart, so that its supervisor
    // starts it again (the virtual camera went missing, a first activation
    // finished).
    void restartApplication();
    // The answer to a restart request: error is null on success.
    void restartAnswered(const ExtensionRequestError* error);
    // One of the ticks after a restart, while any are left.
    bool takeTickAfterRestart();

    Dependencies deps_;
    std::optional<Bundle> bundle_;
    std::optional<ComparisonResult> comparisonResult_;
    std::shared_ptr<ExtensionRequest> activateRequest_;
    std::shared_ptr<ExtensionRequest> deactivateRequest_;
    // Published for the worker thread, which may not touch deactivateRequest_.
    std::atomic<bool> hasDeactivateRequest_{false};
    std::shared_ptr<ExtensionRequest> propertiesRequest_;
    std::shared_ptr<ExtensionRequest> restartRequest_;
    std::atomic<bool> isRestartingExtension_{false};
    std::atomic<int> ticksAfterRestart_{0};
    std::atomic<bool> isReady_{false};
    std::atomic<bool> isReplaceRequesting_{false};
    std::atomic<bool> isShowUserApprovalDialog_{false};
    std::shared_ptr<LPIntroductionWindowController> introductionWindowController_;
    // Main thread.
    bool headlessNoticeGiven_ = false;
    mutable std::mutex installedVersionMutex_;
    std::string installedVersion_;
};

} // namespace lumeport
