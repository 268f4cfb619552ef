/*
 * Installs, checks, replaces, restarts and removes the camera extension by submitting requests to
 * a host, whose answers arrive in the request callbacks. Until an enabled extension is found, each
 * eligible tick queries its properties; after that, ticks check that the camera is among the video
 * devices and restart the application if it is not. In deactivation mode the same query leads to a
 * removal request, and a later query that finds nothing left ends the application. Atomic flags
 * carry the state between the callbacks and the worker, so the order in which they are set
 * matters.
 */
#include "app/lp_system_extension_manager.h"

#include "app/application_terminator.h"
#include "app/lp_console_user_monitor.h"
#include "app/lp_introduction_window_controller.h"
#include "app/settings/lp_app_groups.h"
#include "common/exit_status.h"
#include "common/log.h"
#include "common/lp_const.h"
#include "common/main_queue.h"

#include <algorithm>
#include <mutex>

namespace lumeport {

namespace {

// Guards the objects behind the two functions below; callers hold it while they use the returned
// references.
std::mutex sharedMutex;
std::optional<LPSystemExtensionManager::Dependencies>& sharedDependencies() {
    static std::optional<LPSystemExtensionManager::Dependencies> dependencies;
    return dependencies;
}
std::shared_ptr<LPSystemExtensionManager>& sharedInstance() {
    static std::shared_ptr<LPSystemExtensionManager> instance;
    return instance;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// An entry that is being uninstalled is treated as if it were absent, so removal counts as done
// once only such entries are left.
std::vector<ExtensionProperties> notUninstalling(const std::vector<ExtensionProperties>& properties) {
    std::vector<ExtensionProperties> kept;
    std::copy_if(properties.begin(), properties.end(), std::back_inserter(kept),
                 [](const ExtensionProperties& entry) { return !entry.isUninstalling; });
    return kept;
}

std::string describe(const ExtensionProperties& properties) {
    return "bundleIdentifier: " + properties.bundleIdentifier +
           " bundleShortVersion: " + properties.bundleShortVersion + " bundleVersion: " + properties.bundleVersion +
           " url: " + LPUtility::fileUrl(properties.url, true);
}

} // namespace

void LPSystemExtensionManager::setSharedDependencies(Dependencies dependencies) {
    std::lock_guard lock(sharedMutex);
    sharedDependencies() = std::move(dependencies);
}

std::shared_ptr<LPSystemExtensionManager> LPSystemExtensionManager::shared() {
    std::unique_lock lock(sharedMutex);
    auto& instance = sharedInstance();
    if (!instance) {
        auto& dependencies = sharedDependencies();
        if (!dependencies) fatalError("LPSystemExtensionManager::shared() used before its dependencies were installed");
        // Copied under the lock because create consumes its argument and the stored set may be
        // replaced once the lock is released.
        auto copy = *dependencies;
        // Creation runs dependency callbacks such as extensionBundle. With the mutex released,
        // they may take it themselves without a deadlock.
        lock.unlock();
        auto created = create(std::move(copy));
        lock.lock();
        // Two threads may both have created a manager in the meantime; the first one stored wins
        // and the other is dropped.
        if (!instance) instance = std::move(created);
    }
    return instance;
}

std::shared_ptr<LPSystemExtensionManager> LPSystemExtensionManager::create(Dependencies dependencies,
                                                                           std::string monitorName) {
    // The host, device discovery, window loader and modal alert have no default and must be
    // supplied. The remaining callbacks are filled in below when they are absent.
    if (!dependencies.host) fatalError("LPSystemExtensionManager needs an extension host");
    if (!dependencies.captureDevices) fatalError("LPSystemExtensionManager needs capture-device discovery");
    if (!dependencies.loadIntroductionWindow)
        fatalError("LPSystemExtensionManager needs an introduction window loader");
    if (!dependencies.runModalAlert) fatalError("LPSystemExtensionManager needs a modal alert");
    if (!dependencies.isConsoleUser) {
        // The shared monitor is looked up at each call, not while the manager is being created.
        dependencies.isConsoleUser = [] { return LPConsoleUserMonitor::shared()->isConsoleUser(); };
    }
    if (!dependencies.isDeactivate) {
        dependencies.isDeactivate = [] { return LPAppGroups::defaults()->isDeactivate(); };
    }
    if (!dependencies.setDeactivateStatus) {
        dependencies.setDeactivateStatus = [](DeactivateStatus status) { LPAppGroups::setDeactivateStatus(status); };
    }
    if (!dependencies.terminate) {
        dependencies.terminate = [] { ApplicationTerminator::requestTermination("LPSystemExtensionManager"); };
    }
    // Without this callback a display is assumed, so the branch for a machine without one is not
    // taken.
    if (!dependencies.hasDisplay) dependencies.hasDisplay = [] { return true; };
    if (!dependencies.terminateWithStatus) {
        dependencies.terminateWithStatus = [](int status) {
            ApplicationTerminator::requestTermination("LPSystemExtensionManager", status);
        };
    }
    if (!dependencies.extensionBundle) {
        dependencies.extensionBundle = [] { return LPUtility::extensionBundle(); };
    }
    auto manager =
        std::make_shared<LPSystemExtensionManager>(Passkey{}, std::move(dependencies), std::move(monitorName));
    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // object.
    manager->createRequests();
    return manager;
}

LPSystemExtensionManager::LPSystemExtensionManager(Passkey, Dependencies dependencies, std::string monitorName)
    : LPThreadBase(std::move(monitorName)), deps_(std::move(dependencies)) {}

const Bundle& LPSystemExtensionManager::resolvedBundle() {
    // Looked up once and kept, so the requests and the version comparison work from the same
    // bundle.
    if (!bundle_) bundle_ = deps_.extensionBundle();
    return *bundle_;
}

void LPSystemExtensionManager::createRequests() {
    const std::string identifier = resolvedBundle().identifier();
    if (identifier.empty()) {
        Log::error("the extension bundle at " + bundle_->path().string() + " has no bundle identifier");
        // The three requests then stay null; activate, monitor and restartExtension each test for
        // that and log instead of submitting.
        return;
    }
    // The manager owns the requests, so they point back to it weakly.
    const std::weak_ptr<ExtensionRequestDelegate> delegate = shared_from_this();
    activateRequest_ = ExtensionRequest::activationRequest(identifier);
    activateRequest_->setDelegate(delegate);
    propertiesRequest_ = ExtensionRequest::propertiesRequest(identifier);
    propertiesRequest_->setDelegate(delegate);
    restartRequest_ = ExtensionRequest::restartRequest(identifier);
    restartRequest_->setDelegate(delegate);
}

// The same request object serves the first activation and a replacement; isReplaceRequesting_
// tells the two apart when the answer comes.
void LPSystemExtensionManager::activate() {
    if (!activateRequest_) {
        Log::error("no activation request");
        return;
    }
    Log::info("submit " + activateRequest_->description());
    deps_.host->submitRequest(activateRequest_);
}

void LPSystemExtensionManager::monitor(const TimerHandle& timer) {
    (void)timer;
    if (!deps_.isConsoleUser()) return;
    // While a removal request is pending there is nothing to ask. The atomic flag stands in for
    // deactivateRequest_, so the worker need not read that pointer while a callback changes it.
    if (deps_.isDeactivate() && hasDeactivateRequest_.load()) return;

    if (isReady_.load()) {
        // During a replacement the camera may be absent from the list, and the check below would
        // answer that by restarting the application.
        if (isReplaceRequesting_.load()) {
            Log::info("replacing the installed extension");
            return;
        }
        // A restarted extension publishes the camera again moments later.
        const bool restarting = isRestartingExtension_.load() || takeTickAfterRestart();
        const auto names = deps_.captureDevices->videoDeviceNames();
        const auto found = std::find(names.begin(), names.end(), kDeviceLocalizedName);
        if (found != names.end()) {
            Log::info(*found + " is ready");
            // Once the camera is listed, the rest of the allowance is dropped, so a later
            // disappearance is acted on at once.
            ticksAfterRestart_.store(0);
        } else if (restarting) {
            Log::info(std::string(kDeviceLocalizedName) + " is not listed yet: the camera extension is restarting");
        } else {
            Log::error(std::string(kDeviceLocalizedName) + " is not among the video devices");
            std::weak_ptr<LPSystemExtensionManager> weak = weak_from_this();
            // Posted so that the restart is requested from the main queue and not from this
            // worker; the weak pointer makes it do nothing if the manager is gone by then.
            mainQueue().post([weak] {
                if (auto self = weak.lock()) self->restartApplication();
            });
        }
        return;
    }

    if (!propertiesRequest_) {
        Log::error("no properties request");
        return;
    }
    // The same query goes out on every such tick until foundProperties sets isReady_.
    deps_.host->submitRequest(propertiesRequest_);
}

// Agrees to any replacement, including one by an older version, because foundProperties has
// compared the versions before it submits a request to replace.
ExtensionReplacementAction LPSystemExtensionManager::requestActionForReplacingExtension(
    const ExtensionRequest& request, const ExtensionProperties& existing, const ExtensionProperties& replacement) {
    Log::info(request.description() + " Called.");
    Log::info("existing: " + describe(existing));
    Log::info("replacement: " + describe(replacement));
    return ExtensionReplacementAction::replace;
}

void LPSystemExtensionManager::requestNeedsUserApproval(const ExtensionRequest& request) {
    Log::info(request.description() + " Called.");
}

void LPSystemExtensionManager::requestDidFinishWithResult(const ExtensionRequest& request,
                                                          ExtensionRequestResult result) {
    // Has to come first: a finished restart would otherwise pass for a first activation below and
    // restart the whole application.
    if (request.kind() == ExtensionRequest::Kind::restart) return restartAnswered(nullptr);
    switch (result) {
        case ExtensionRequestResult::completed:
            Log::info(request.identifier() +
                      " did finish with success, restart container app to communicate with extension");
            break;
        case ExtensionRequestResult::willCompleteAfterReboot:
            Log::info(request.identifier() + " Extension did finish with result success but requires reboot");
            break;
        default:
            Log::info(request.identifier() + " Extension did finish with result " +
                      std::to_string(static_cast<int>(result)));
            break;
    }

    if (deps_.isDeactivate()) {
        // The next tick queries again; the deactivation branch reports.
        deactivateRequest_.reset();
        // With both cleared, deactivate can submit a new request if the next query still finds the
        // extension.
        hasDeactivateRequest_.store(false);
        return;
    }
    if (isReplaceRequesting_.load()) {
        // Lets the tick resume its check of the video devices. The application keeps running after
        // a replacement, unlike after a first activation.
        isReplaceRequesting_.store(false);
        return;
    }
    if (result == ExtensionRequestResult::completed || result == ExtensionRequestResult::willCompleteAfterReboot) {
        Log::info("first activation finished: restarting to talk to the extension");
        restartApplication();
    }
}

void LPSystemExtensionManager::requestDidFailWithError(const ExtensionRequest& request,
                                                       const ExtensionRequestError& error) {
    if (request.kind() == ExtensionRequest::Kind::restart) return restartAnswered(&error);
    const std::string name = errorCodeName(error.code);
    // Code 8 gives "CodeSignatureInvalid code: 8 - " followed by the description, and the alert is
    // titled "OSSystemExtension CodeSignatureInvalid Error".
    const std::string detail = name + " code: " + std::to_string(error.code) + " - " + error.localizedDescription;
    Log::error(detail);
    Log::notice("the camera extension could not be activated: " + detail);
    deps_.runModalAlert("OSSystemExtension " + name + " Error", detail);
    if (deps_.isDeactivate()) {
        // A failed removal is recorded before the application ends. Outside deactivation the
        // application stays up after the alert.
        deps_.setDeactivateStatus(DeactivateStatus::failed);
        terminateApplication();
    }
}

void LPSystemExtensionManager::requestFoundProperties(const ExtensionRequest& request,
                                                      const std::vector<ExtensionProperties>& properties) {
    (void)request;
    if (deps_.isDeactivate()) {
        foundPropertiesDeactivate(properties);
    } else {
        foundProperties(properties);
    }
}

// Tells three cases apart: nothing installed leads to the introduction window or an exit, an
// enabled entry makes the manager ready, and entries that are not enabled leave it querying.
void LPSystemExtensionManager::foundProperties(const std::vector<ExtensionProperties>& properties) {
    const auto installed = notUninstalling(properties);
    if (installed.empty()) {
        Log::info("the camera extension is not installed");
        // The query repeats every tick, so the stored controller is what keeps the window from
        // being opened again.
        if (introductionWindowController_) return;
        if (!deps_.hasDisplay()) {
            if (headlessNoticeGiven_) return;
            // More answers can arrive before the application has ended; the notice and the exit
            // request are given once.
            headlessNoticeGiven_ = true;
            Log::notice("the camera extension is not installed and there is no display for the introduction "
                        "window: run `corvane-lumeport --activate-extension`, then start it again");
            deps_.terminateWithStatus(kExitNeedsActivation);
            return;
        }
        showIntroductionWindow();
        return;
    }

    std::vector<ExtensionProperties> enabled;
    std::copy_if(installed.begin(), installed.end(), std::back_inserter(enabled),
                 [](const ExtensionProperties& entry) { return entry.isEnabled; });
    if (!enabled.empty()) {
        const auto& first = enabled.front();
        {
            // installedExtensionVersion reads the text under the same mutex. Short version 1.2 and
            // bundle version 345 give "1.2.345".
            std::lock_guard lock(installedVersionMutex_);
            installedVersion_ = first.bundleShortVersion + "." + first.bundleVersion;
        }
        // Compared once in the manager's life, so a replacement is requested at most once, even if
        // the versions still differ afterwards.
        if (!comparisonResult_) {
            Log::info(versionLine(first));
            const auto result = compareVersion(first.bundleShortVersion, first.bundleVersion);
            comparisonResult_ = result;
            if (result != ComparisonResult::orderedSame) {
                // Set before activate, so that an answer arriving at once is recognised as that of
                // a replacement.
                isReplaceRequesting_.store(true);
                Log::info("the installed extension differs from the shipped one (" +
                          std::string(comparisonResultName(result)) + "): replacing it");
                activate();
            }
        }
        // Set after isReplaceRequesting_: a tick that sees the manager ready then also sees a
        // replacement in progress.
        isReady_.store(true);
        setIsShowUserApprovalDialog(first);
        return;
    }

    // isReady_ stays false here, so later ticks keep asking until an entry is enabled.
    for (const auto& entry : installed) {
        Log::info(versionLine(entry));
        setIsShowUserApprovalDialog(entry);
    }
}

// A removal takes at least two queries: the first finds the entry and submits the request, and
// after its answer another finds only uninstalling entries, or none, and reports success.
void LPSystemExtensionManager::foundPropertiesDeactivate(const std::vector<ExtensionProperties>& properties) {
    const auto installed = notUninstalling(properties);
    if (installed.empty()) {
        Log::info("the camera extension is removed");
        deps_.setDeactivateStatus(DeactivateStatus::success);
        terminateApplication();
        return;
    }
    for (const auto& entry : installed) Log::info(versionLine(entry));
    deactivate();
}

void LPSystemExtensionManager::deactivate() {
    // Guards against a second request when another query is answered while the first removal is
    // pending.
    if (deactivateRequest_) {
        Log::info("already deactivate request: " + deactivateRequest_->identifier());
        return;
    }
    const std::string identifier = resolvedBundle().identifier();
    if (identifier.empty()) {
        Log::error("cannot deactivate: the extension bundle has no bundle identifier");
        return;
    }
    deactivateRequest_ = ExtensionRequest::deactivationRequest(identifier);
    // Set before the submission, because the answer clears it again.
    hasDeactivateRequest_.store(true);
    deactivateRequest_->setDelegate(weak_from_this());
    Log::info("submit " + deactivateRequest_->description());
    deps_.host->submitRequest(deactivateRequest_);
    deps_.setDeactivateStatus(DeactivateStatus::deactivating);
}

void LPSystemExtensionManager::restartExtension(const std::string& reason) {
    if (!restartRequest_) {
        Log::error("no restart request");
        return;
    }
    // exchange tests and claims the flag in one step, so of two simultaneous callers only one
    // submits. restartAnswered releases it.
    if (isRestartingExtension_.exchange(true)) {
        Log::info("the camera extension is being restarted already");
        return;
    }
    Log::info("submit " + restartRequest_->description() + ": " + reason);
    deps_.host->submitRequest(restartRequest_);
}

// A null error means success. Either outcome grants the ticks during which a missing camera is
// tolerated.
void LPSystemExtensionManager::restartAnswered(const ExtensionRequestError* error) {
    // Stored before the flag is cleared: in the opposite order a tick in between would see neither
    // and restart the application.
    ticksAfterRestart_.store(kTicksAfterRestart);
    isRestartingExtension_.store(false);
    if (error) {
        Log::notice("the camera extension could not be restarted: " + error->localizedDescription);
    } else {
        Log::notice("the camera extension was restarted");
    }
}

// Takes one tick from the allowance and tells whether there was one. With 2 left it stores 1 and
// returns true; at 0 it stores nothing and returns false. A failed exchange reloads left, so a
// reset to 0 made meanwhile is respected. The tick asks only when no restart is pending, so
// waiting for the answer uses up none.
bool LPSystemExtensionManager::takeTickAfterRestart() {
    int left = ticksAfterRestart_.load();
    while (left > 0 && !ticksAfterRestart_.compare_exchange_weak(left, left - 1)) {}
    return left > 0;
}

void LPSystemExtensionManager::setIsShowUserApprovalDialog(const ExtensionProperties& properties) {
    // Only ever sets the flag: an entry that needs no approval does not take back what another has
    // reported.
    if (!properties.isEnabled && properties.isAwaitingUserApproval) isShowUserApprovalDialog_.store(true);
}

void LPSystemExtensionManager::showIntroductionWindow() {
    auto controller = deps_.loadIntroductionWindow(shared_from_this());
    if (!controller) fatalError("the introduction window could not be loaded");
    // Stored before the window is shown, so a query answered during the display already finds it
    // and opens no second one.
    introductionWindowController_ = std::move(controller);
    introductionWindowController_->showWindow();
}

void LPSystemExtensionManager::terminateApplication() { deps_.terminate(); }

// Only ends the application, with a status that marks the exit as a restart; no new process is
// started here.
void LPSystemExtensionManager::restartApplication() { deps_.terminateWithStatus(kExitStatusRestart); }

// Empty until an enabled extension has been found.
std::string LPSystemExtensionManager::installedExtensionVersion() const {
    std::lock_guard lock(installedVersionMutex_);
    return installedVersion_;
}

// Compares the shipped version with the installed one. The short version decides, and the bundle
// version counts only on a tie: shipped 2.1 with 40 against installed 2.1 with 38 is settled by 40
// and 38. If the bundle or either of its values is missing the result is orderedSame, so nothing
// is replaced.
ComparisonResult LPSystemExtensionManager::compareVersion(const std::string& shortVersion,
                                                          const std::string& version) const {
    if (!bundle_) return ComparisonResult::orderedSame;
    const auto shippedShort = bundle_->infoValue("CFBundleShortVersionString");
    const auto shippedVersion = bundle_->infoValue("CFBundleVersion");
    if (!shippedShort || !shippedVersion) return ComparisonResult::orderedSame;
    const auto result = LPUtility::compareVersion(*shippedShort, shortVersion);
    if (result != ComparisonResult::orderedSame) return result;
    return LPUtility::compareVersion(*shippedVersion, version);
}

std::string LPSystemExtensionManager::errorCodeName(long code) {
    switch (code) {
        case 1: return "Unknown";
        case 2: return "MissingEntitlement";
        case 3: return "UnsupportedParentBundleLocation";
        case 4: return "ExtensionNotFound";
        case 5: return "ExtensionMissingIdentifier";
        case 6: return "DuplicateExtensionIdentifier";
        case 7: return "UnknownExtensionCategory";
        case 8: return "CodeSignatureInvalid";
        case 9: return "ValidationFailed";
        case 10: return "ErrorForbiddenBySystemPolicy";
        case 11: return "RequestCanceled";
        case 12: return "RequestSuperseded";
        case 13: return "AuthorizationRequired";
        // Anything outside 1 to 13, such as 0 or 14, ends here.
        default: return "Not Defined Error Code";
    }
}

// Reads, for example, "Version: 1.2.345 isEnabled: true isAwaitingUserApproval: false".
std::string LPSystemExtensionManager::versionLine(const ExtensionProperties& properties) {
    return "Version: " + properties.bundleShortVersion + "." + properties.bundleVersion +
           " isEnabled: " + boolText(properties.isEnabled) +
           " isAwaitingUserApproval: " + boolText(properties.isAwaitingUserApproval);
}

} // namespace lumeport
