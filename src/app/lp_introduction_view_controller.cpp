/*
 * Fills the introduction window and decides what its one button does. The outlets must be
 * connected before viewDidLoad() runs, because it writes to all three. Each press asks the
 * extension manager for its current state, so the same button first starts the activation and
 * later opens the settings place. Window, views and manager are held weakly and locked just for
 * the time of use.
 */
#include "app/lp_introduction_view_controller.h"

#include "app/localized_text.h"
#include "app/lp_system_extension_manager.h"
#include "app/lp_utility.h"
#include "common/log.h"
#include "common/main_queue.h"

#include <chrono>

namespace lumeport {

namespace {

template <typename Outlet>
std::shared_ptr<Outlet> connected(const std::weak_ptr<Outlet>& outlet, const char* name) {
    auto view = outlet.lock();
    // A view that was never connected and one already destroyed look the same here, and both are
    // fatal.
    if (!view) fatalError(std::string("introduction view outlet not connected: ") + name);
    return view;
}

} // namespace

LPIntroductionViewController::LPIntroductionViewController(std::weak_ptr<LPSystemExtensionManager> manager,
                                                           std::shared_ptr<Workspace> workspace)
    : manager_(std::move(manager)), workspace_(std::move(workspace)) {}

void LPIntroductionViewController::viewDidLoad() {
    connected(textField, "textField")->setStringValue(localized("INTRODUCTION_MESSAGE"));
    const std::string imageName = LPUtility::introductionImageName();
    auto image = Bundle::current().pathForResource(imageName, "png");
    if (!image) Log::error("no picture named " + imageName);
    // A missing picture is logged but not fatal: the empty optional is passed on and shows none.
    connected(imgView, "imgView")->setImage(image);
    connected(btnNext, "btnNext")->setTitle(localized("INTRODUCTION_BUTTON"));
}

void LPIntroductionViewController::viewDidAppear() {
    // The background application is not the active one when the window
    // opens; without this the window may open behind others.
    std::weak_ptr<IntroductionWindow> weakWindow = window;
    mainQueue().post(
        [weakWindow] {
            // The window may be gone when the half second is over; the task then does nothing.
            if (auto shown = weakWindow.lock()) shown->activateIgnoringOtherApps();
        },
        std::chrono::milliseconds(500));
}

void LPIntroductionViewController::btnAction(Button& sender) {
    (void)sender;
    auto manager = manager_.lock();
    if (!manager) {
        Log::error("introduction button pressed without an extension manager");
        return;
    }
    // While approval is pending, a press opens the URL and does not start another activation.
    if (manager->isShowUserApprovalDialog()) {
        const auto& bundle = manager->bundle();
        // Without a bundle the URL is still built, from an empty identifier.
        const std::string identifier = bundle ? bundle->identifier() : std::string();
        const std::string url = LPUtility::systemPreferencesUrl(identifier);
        if (!workspace_ || !workspace_->openUrl(url)) Log::error("could not open " + url);
        return;
    }
    manager->activate();
}

} // namespace lumeport
