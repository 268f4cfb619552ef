/*
 * Drives the uninstall from confirmation to outcome. Pressing OK obtains administrator rights,
 * runs the uninstall script, raises a deactivation request and launches the installed application
 * to answer it. The answer arrives through the status observer, which runs the removal script on
 * success; a timer ends the wait if no answer comes. Every outcome goes through postUninstall(),
 * which updates the controls and releases the rights, observer and timer. Controls are changed on
 * the main thread, and the authorization is shared under a mutex because the observer may use it
 * from another thread.
 */
#include "uninstaller/view_controller.h"

#include "app/settings/deactivate_status.h"
#include "app/settings/lp_app_groups.h"
#include "common/log.h"
#include "uninstaller/app_bundle_path.h"

namespace lumeport {

namespace {

constexpr std::chrono::milliseconds kStepDelay{100};

// "/a/b/" and "/a/./b" name the same folder as "/a/b".
std::filesystem::path comparable(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    // A trailing slash survives normalization as an empty file name, so "/a/b/" is replaced by its
    // parent path "/a/b". The root itself is left as it is. The comparison is purely textual:
    // symbolic links are not resolved.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// Runs action only if the outlet still exists, and holds it for the length of the call. A missing
// control is skipped without an error.
template <typename Outlet, typename Action>
void with(const std::weak_ptr<Outlet>& outlet, Action action) {
    if (auto connected = outlet.lock()) action(*connected);
}

} // namespace

// The object must be owned by a shared_ptr before weak_from_this() gives a usable pointer. That is
// also why the observer is registered from viewDidLoad() and not in the constructor.
std::shared_ptr<ViewController> ViewController::create(ViewControllerEnvironment environment) {
    return std::shared_ptr<ViewController>(new ViewController(std::move(environment)));
}

ViewController::ViewController(ViewControllerEnvironment environment) : environment_(std::move(environment)) {}

ViewController::~ViewController() {
    if (observer) observer->invalidate();
    if (timeoutTimer) timeoutTimer->invalidate();
}

void ViewController::viewDidLoad() { initUninstall(); }

void ViewController::viewDidAppear() {
    with(window, [&](WindowOutlet& w) { w.setTitle(localized("CONFIRM_TITLE")); });
}

void ViewController::actionCancel() { environment_.application->terminate(); }

// One button has two roles: the first press starts the uninstall, later ones quit. isExecuted is
// not cleared after a failure, so another attempt needs a restart.
void ViewController::actionOk() {
    if (isExecuted) {
        environment_.application->terminate();
    } else {
        doUninstall();
    }
}

// Brings work from any thread to the main thread. The queued task holds the controller weakly, so
// it does nothing if the controller is gone by then.
void ViewController::onMainQueue(std::function<void(ViewController&)> work, std::chrono::milliseconds delay) {
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    environment_.mainQueue->post(
        [weakSelf, work = std::move(work)] {
            if (auto self = weakSelf.lock()) work(*self);
        },
        delay);
}

void ViewController::initUninstall() {
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // Observing starts before the user can confirm, so it is already in place when the
    // deactivation request is raised.
    observer = LPAppGroups::observeDeactivateStatus([weakSelf](std::optional<std::uint64_t> newValue) {
        if (auto self = weakSelf.lock()) self->handleChangeDeactivateStatus(newValue);
    });

    with(progressIndicator, [](ProgressIndicatorOutlet& p) { p.setHidden(true); });
    with(lblMessage, [&](TextFieldOutlet& l) { l.setStringValue(localized("CONFIRM_MESSAGE")); });
    with(btnOk, [&](ButtonOutlet& b) { b.setTitle(localized("OK")); });
    with(btnCancel, [&](ButtonOutlet& b) { b.setTitle(localized("CANCEL")); });
}

void ViewController::doUninstall() {
    // Set at once rather than in the delayed step, so that OK already counts as pressed while that
    // step is waiting.
    isExecuted = true;
    with(progressIndicator, [](ProgressIndicatorOutlet& p) {
        p.setHidden(false);
        p.startAnimation();
    });
    with(btnOk, [](ButtonOutlet& b) { b.setEnabled(false); });
    with(btnCancel, [](ButtonOutlet& b) { b.setEnabled(false); });
    with(lblMessage, [&](TextFieldOutlet& l) { l.setStringValue(localized("PRODUCT_NOW_UNINSTALLING")); });

    // Give the window a moment to show the new state before the script
    // blocks the main thread.
    onMainQueue([](ViewController& self) { self.runUninstallSteps(); }, kStepDelay);
}

// Runs the steps in a fixed order and ends at the first failure with postUninstall(false).
// Reaching the end is not yet success: it only starts the wait for the application's answer.
void ViewController::runUninstallSteps() {
    AuthorizationRef obtained;
    const bool authorized = LPAuthorization::createAuthorization(obtained);
    {
        // The member copy is for the status handler; this method goes on with its local reference
        // and needs no lock while the script runs.
        std::lock_guard lock(authMutex_);
        auth = obtained;
    }
    if (!authorized || !obtained) {
        postUninstall(false);
        return;
    }

    const auto script = environment_.resources("uninstall", "sh");
    if (!script) {
        Log::error("uninstall script not found");
        postUninstall(false);
        return;
    }
    // Blocks the main thread until the script has ended.
    if (!LPAuthorization::executeScriptWithPrivileges(obtained, script->string())) {
        postUninstall(false);
        return;
    }

    const auto bundle = appPath();
    if (!bundle) {
        Log::error("no application path in " + environment_.appExecutablePath.string());
        postUninstall(false);
        return;
    }

    // A request that was not written would never be answered.
    if (!LPAppGroups::raiseDeactivateRequest()) {
        Log::error("could not raise the deactivation request");
        postUninstall(false);
        return;
    }

    // Launched only after the request has been raised, so the request is already there when the
    // application starts.
    if (!environment_.workspace->openApplication(*bundle)) {
        Log::error("could not launch " + bundle->string());
        postUninstall(false);
        return;
    }
    startTimeoutTimer();
}

void ViewController::startTimeoutTimer() {
    // An earlier timer is cancelled first, so that at most one time-out is pending.
    if (timeoutTimer) {
        timeoutTimer->invalidate();
        timeoutTimer.reset();
    }
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    timeoutTimer = environment_.timers->schedule(std::chrono::duration<double>(timeoutInterval), [weakSelf] {
        if (auto self = weakSelf.lock()) self->timeout();
    });
}

void ViewController::timeout() {
    Log::error("timeout: no answer from the background application");
    // Posted rather than called directly, because postUninstall() releases the timer whose
    // callback is still running here.
    onMainQueue([](ViewController& self) { self.postUninstall(false); });
}

void ViewController::handleChangeDeactivateStatus(std::optional<std::uint64_t> newValue) {
    const DeactivateStatus status = deactivateStatusFromRaw(newValue);
    Log::info("change deactivateStatus: " + std::string(deactivateStatusName(status)));

    switch (status) {
        case DeactivateStatus::failed: onMainQueue([](ViewController& self) { self.postUninstall(false); }); break;
        case DeactivateStatus::success: {
            // Stays false when no rights are held, the script is missing, or it ends with a
            // nonzero code; success requires the script to exit with 0.
            bool result = false;
            {
                // Our own reference keeps the rights for the removal script even
                // if the main thread releases its copy meanwhile (time-out). It
                // is dropped before the result is handed over, so that the
                // release in postUninstall() is the last one.
                AuthorizationRef current;
                {
                    std::lock_guard lock(authMutex_);
                    current = auth;
                }
                if (current) {
                    if (const auto script = environment_.resources("remove", "sh")) {
                        // Blocks the thread that delivered the status change, which is why the
                        // result is posted back to the main queue.
                        result = LPAuthorization::executeScriptWithPrivileges(current, script->string());
                    } else {
                        Log::error("remove script not found");
                    }
                }
            }
            onMainQueue([result](ViewController& self) { self.postUninstall(result); });
            break;
        }
        // These values decide nothing yet. They do not restart the timer either, so its interval
        // covers the whole wait and not the time since the last progress.
        case DeactivateStatus::none:
        case DeactivateStatus::launched:
        case DeactivateStatus::deactivating: break;
    }
}

void ViewController::postUninstall(bool result) {
    with(progressIndicator, [](ProgressIndicatorOutlet& p) {
        p.setHidden(true);
        p.stopAnimation();
    });
    with(btnOk, [](ButtonOutlet& b) { b.setEnabled(true); });
    with(btnCancel, [](ButtonOutlet& b) { b.setHidden(true); });
    // The window tells "failed" from "completed" by this colour alone, so text and colour have to
    // be set together.
    with(lblMessage, [&](TextFieldOutlet& l) {
        if (result) {
            l.setStringValue(localized("UNINSTALLATION_WAS_COMPLETED"));
            l.setTextColor(TextColor::standard);
        } else {
            l.setStringValue(localized("UNINSTALLATION_WAS_FAILED"));
            l.setTextColor(TextColor::systemRed);
        }
    });

    {
        std::lock_guard lock(authMutex_);
        LPAuthorization::freeAuthorization(auth);
    }
    // Both members are emptied after being invalidated, so a repeated call finds nothing left to
    // release.
    if (observer) {
        observer->invalidate();
        observer.reset();
    }
    if (timeoutTimer) {
        timeoutTimer->invalidate();
        timeoutTimer.reset();
    }
    // Done after a failure as well, so a launched application does not keep running once the
    // outcome is shown.
    terminateHostAppIfRunning();
    environment_.application->activateIgnoringOtherApps();
}

void ViewController::terminateHostAppIfRunning() {
    const auto bundle = appPath();
    if (!bundle) return;
    for (const RunningApplication& running : environment_.runningApplications->runningApplications()) {
        // Processes without a known bundle path cannot be matched and are left alone. Every
        // process whose path matches is ended, not just the first: with the bundle at "/a/b", one
        // reported as "/a/b/" matches too.
        if (!running.bundlePath) continue;
        if (comparable(*running.bundlePath) == comparable(*bundle)) {
            Log::info("terminate host app: " + bundle->string());
            environment_.runningApplications->forceTerminate(running.processIdentifier);
        }
    }
}

std::optional<std::filesystem::path> ViewController::appPath() const {
    return applicationBundlePath(environment_.appExecutablePath);
}

} // namespace lumeport
