#pragma once

#include "app/introduction_views.h"

#include <memory>

namespace lumeport {

class LPSystemExtensionManager;

// The content of the introduction window: the message, the picture and
// one button. The button starts the activation of the camera extension;
// once the manager reports that the installed extension waits for the
// user, it opens the place where the user looks after it instead.
class LPIntroductionViewController {
public:
    LPIntroductionViewController(std::weak_ptr<LPSystemExtensionManager> manager, std::shared_ptr<Workspace> workspace);
    virtual ~LPIntroductionViewController() = default;

    // Outlets, connected by the window that shows them.
    std::weak_ptr<TextField> textField;
    std::weak_ptr<ImageView> imgView;
    std::weak_ptr<Button> btnNext;
    // The window around the view, set by the window controller.
    std::weak_ptr<IntroductionWindow> window;

    // Fills the outlets with the localized texts and the picture.
    virtual void viewDidLoad();
    // Brings the application to the front half a second later.
    virtual void viewDidAppear();
    // The button's action. Main thread; any number of presses.
    void btnAction(Button& sender);

private:
    const std::weak_ptr<LPSystemExtensionManager> manager_;
    const std::shared_ptr<Workspace> workspace_;
};

} // namespace lumeport
