#pragma once

#include "app/introduction_views.h"
#include "app/lp_introduction_window_controller.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace lumeport {

class LPSystemExtensionManager;

// The introduction window in Qt Widgets: the message above the picture and
// the button at the bottom right.
class QtIntroductionWindow final : public IntroductionWindow {
public:
    QtIntroductionWindow();
    ~QtIntroductionWindow() override;

    void show() override;
    void activateIgnoringOtherApps() override;

    QWidget* widget() const { return window_.data(); }
    std::shared_ptr<TextField> textField() const { return textField_; }
    std::shared_ptr<ImageView> imageView() const { return imageView_; }
    std::shared_ptr<Button> button() const { return button_; }
    QPushButton* pushButton() const;

private:
    QPointer<QWidget> window_;
    std::shared_ptr<TextField> textField_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<Button> button_;
};

// Builds the introduction window for the manager: the Qt window, its
// content controller with the outlets connected and the button wired to
// btnAction(). What LPSystemExtensionManager::Dependencies wants as
// loadIntroductionWindow.
std::shared_ptr<LPIntroductionWindowController>
loadQtIntroductionWindow(const std::shared_ptr<LPSystemExtensionManager>& manager,
                         std::shared_ptr<Workspace> workspace);

} // namespace lumeport
