/*
 * Builds the introduction window from Qt widgets and hides them behind the TextField, ImageView
 * and Button interfaces that the view controller works with. loadQtIntroductionWindow() creates
 * the window and the controller, hands the adapters over as outlets and routes button clicks to
 * btnAction(). The adapters are shared and may outlive the widgets, so they watch them through
 * QPointer and do nothing once a widget is gone.
 */
#include "platform/qt/qt_introduction_window.h"

#include "app/lp_introduction_view_controller.h"
#include "app/lp_system_extension_manager.h"
#include "common/log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumeport {

namespace {

// Holds the label without owning it; the window's widget tree does that.
class QtTextField final : public TextField {
public:
    explicit QtTextField(QLabel* label) : label_(label) {}
    void setStringValue(const std::string& text) override {
        if (label_) label_->setText(QString::fromStdString(text));
    }

private:
    QPointer<QLabel> label_;
};

class QtImageView final : public ImageView {
public:
    explicit QtImageView(QLabel* label) : label_(label) {}
    void setImage(const std::optional<std::filesystem::path>& file) override {
        if (!label_) return;
        QPixmap picture;
        // With no file, or one that fails to load, picture stays null, and setting it below clears
        // whatever was shown before.
        if (file && !picture.load(QString::fromStdString(file->string()))) {
            Log::error("cannot read the picture " + file->string());
        }
        label_->setPixmap(picture);
    }

private:
    QPointer<QLabel> label_;
};

class QtButton final : public Button {
public:
    explicit QtButton(QPushButton* button) : button_(button) {}
    void setTitle(const std::string& title) override {
        if (button_) button_->setText(QString::fromStdString(title));
    }
    QPushButton* pushButton() const { return button_.data(); }

private:
    QPointer<QPushButton> button_;
};

} // namespace

QtIntroductionWindow::QtIntroductionWindow() : window_(new QWidget) {
    window_->setWindowTitle(QStringLiteral("Corvane Lumeport"));
    // Closing the window only hides it, so show() can bring the same widget back.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);

    // The widgets are created without a parent. Installing the layout on window_ and adding them
    // to it makes them its children, so deleting window_ frees them too.
    auto* message = new QLabel;
    message->setWordWrap(true);
    // Markup characters in the message are shown as they are instead of being read as rich text.
    message->setTextFormat(Qt::PlainText);
    message->setFixedWidth(720);

    auto* picture = new QLabel;
    picture->setAlignment(Qt::AlignCenter);
    picture->setMinimumSize(720, 360);

    auto* next = new QPushButton;
    next->setDefault(true);
    next->setMinimumWidth(120);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(next);

    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(message);
    layout->addWidget(picture);
    layout->addLayout(buttons);
    // Ties the window to its layout's size hint: it follows the message height and the picture
    // size, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    textField_ = std::make_shared<QtTextField>(message);
    imageView_ = std::make_shared<QtImageView>(picture);
    button_ = std::make_shared<QtButton>(next);
}

QtIntroductionWindow::~QtIntroductionWindow() {
    // window_ turns null if the widget was destroyed elsewhere, which prevents a second delete.
    if (window_) delete window_.data();
}

void QtIntroductionWindow::show() {
    if (window_) window_->show();
}

void QtIntroductionWindow::activateIgnoringOtherApps() {
    if (!window_) return;
    window_->raise();
    window_->activateWindow();
}

// The cast holds because the constructor is the only place that sets button_, and it stores a
// QtButton.
QPushButton* QtIntroductionWindow::pushButton() const { return static_cast<QtButton*>(button_.get())->pushButton(); }

std::shared_ptr<LPIntroductionWindowController>
loadQtIntroductionWindow(const std::shared_ptr<LPSystemExtensionManager>& manager,
                         std::shared_ptr<Workspace> workspace) {
    auto window = std::make_shared<QtIntroductionWindow>();
    auto content = std::make_shared<LPIntroductionViewController>(manager, std::move(workspace));
    content->textField = window->textField();
    content->imgView = window->imageView();
    content->btnNext = window->button();

    // Weak references keep the click handler from extending the life of the controller or the
    // button adapter. A click after either is gone does nothing.
    std::weak_ptr<LPIntroductionViewController> weakContent = content;
    std::weak_ptr<Button> weakButton = window->button();
    // Passing the window's widget as context drops the connection when that widget is destroyed.
    QObject::connect(window->pushButton(), &QPushButton::clicked, window->widget(), [weakContent, weakButton] {
        auto target = weakContent.lock();
        auto sender = weakButton.lock();
        if (target && sender) target->btnAction(*sender);
    });
    return std::make_shared<LPIntroductionWindowController>(window, content);
}

} // namespace lumeport
