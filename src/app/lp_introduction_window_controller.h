#pragma once

#include "app/introduction_views.h"
#include "app/lp_introduction_view_controller.h"

#include <memory>

namespace lumeport {

// The introduction window: a window and its content. The extension manager
// creates it at most once and keeps it until the application ends.
class LPIntroductionWindowController {
public:
    LPIntroductionWindowController(std::shared_ptr<IntroductionWindow> window,
                                   std::shared_ptr<LPIntroductionViewController> contentViewController);
    virtual ~LPIntroductionWindowController() = default;

    // Loads the content on first use, shows the window, then tells the
    // content it appeared.
    virtual void showWindow();

    const std::shared_ptr<IntroductionWindow>& window() const { return window_; }
    const std::shared_ptr<LPIntroductionViewController>& contentViewController() const { return content_; }

private:
    const std::shared_ptr<IntroductionWindow> window_;
    const std::shared_ptr<LPIntroductionViewController> content_;
    bool loaded_ = false;
};

} // namespace lumeport
