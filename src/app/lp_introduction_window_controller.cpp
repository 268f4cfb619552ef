/*
 * Joins a window to its content at construction and drives the content's load and appear steps
 * around each show.
 */
#include "app/lp_introduction_window_controller.h"

#include "common/log.h"

namespace lumeport {

LPIntroductionWindowController::LPIntroductionWindowController(
    std::shared_ptr<IntroductionWindow> window, std::shared_ptr<LPIntroductionViewController> contentViewController)
    : window_(std::move(window)), content_(std::move(contentViewController)) {
    if (!window_ || !content_) fatalError("the introduction window needs a window and its content");
    content_->window = window_;
}

void LPIntroductionWindowController::showWindow() {
    if (!loaded_) {
        // Set before the call, so a showWindow made from inside viewDidLoad does not load twice.
        loaded_ = true;
        content_->viewDidLoad();
    }
    window_->show();
    content_->viewDidAppear();
}

} // namespace lumeport
