/*
 * Shows the uninstaller's message, progress bar and buttons, and lets the flow change them through
 * small adapter objects. Button clicks go to the controller, whose changes come back through the
 * adapters; those that alter a control inside the window then notify it. From the controls alone
 * the window derives which state it shows, and it can save a picture whenever that state changes.
 * The controller must be attached before the window is first shown.
 */
#include "uninstaller/ui/uninstaller_window.h"

#include "uninstaller/view_controller.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumeport {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

using Changed = std::function<void()>;

const QColor kSystemRed(215, 0, 21);

class LabelOutlet final : public TextFieldOutlet {
public:
    // The label's initial text colour is remembered here, so that TextColor::standard can restore
    // the theme's own colour after red has been used.
    LabelOutlet(QLabel* label, Changed changed)
        : label_(label), standard_(label->palette().color(QPalette::WindowText)), changed_(std::move(changed)) {}
    void setStringValue(const std::string& text) override {
        if (label_) label_->setText(qt(text));
        changed_();
    }
    void setTextColor(TextColor color) override {
        if (!label_) return;
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, color == TextColor::systemRed ? kSystemRed : standard_);
        label_->setPalette(palette);
        changed_();
    }

private:
    QPointer<QLabel> label_;
    QColor standard_;
    Changed changed_;
};

class ProgressBarOutlet final : public ProgressIndicatorOutlet {
public:
    ProgressBarOutlet(QProgressBar* bar, Changed changed) : bar_(bar), changed_(std::move(changed)) {}
    void setHidden(bool hidden) override {
        if (bar_) bar_->setHidden(hidden);
        changed_();
    }
    // A bar without a range is Qt's busy indicator.
    void startAnimation() override {
        if (bar_) bar_->setRange(0, 0);
        changed_();
    }
    void stopAnimation() override {
        if (!bar_) return;
        // A real range ends the busy animation, and value 0 leaves the bar empty.
        bar_->setRange(0, 1);
        bar_->setValue(0);
        changed_();
    }

private:
    QPointer<QProgressBar> bar_;
    Changed changed_;
};

class PushButtonOutlet final : public ButtonOutlet {
public:
    PushButtonOutlet(QPushButton* button, Changed changed) : button_(button), changed_(std::move(changed)) {}
    void setTitle(const std::string& title) override {
        if (button_) button_->setText(qt(title));
        changed_();
    }
    void setEnabled(bool enabled) override {
        if (button_) button_->setEnabled(enabled);
        changed_();
    }
    void setHidden(bool hidden) override {
        if (button_) button_->setHidden(hidden);
        changed_();
    }

private:
    QPointer<QPushButton> button_;
    Changed changed_;
};

class WidgetWindowOutlet final : public WindowOutlet {
public:
    explicit WidgetWindowOutlet(QWidget* window) : window_(window) {}
    void setTitle(const std::string& title) override {
        if (window_) window_->setWindowTitle(qt(title));
    }

private:
    QPointer<QWidget> window_;
};

} // namespace

UninstallerWindow::UninstallerWindow(QWidget* parent)
    : QWidget(parent),
      message_(new QLabel(this)),
      progress_(new QProgressBar(this)),
      cancel_(new QPushButton(this)),
      ok_(new QPushButton(this)) {
    message_->setWordWrap(true);
    message_->setMinimumHeight(64);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    message_->setObjectName("lblMessage");
    progress_->setTextVisible(false);
    progress_->setObjectName("progressIndicator");
    cancel_->setObjectName("btnCancel");
    ok_->setObjectName("btnOk");
    ok_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(14);
    layout->addWidget(message_);
    layout->addWidget(progress_);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setFixedSize(460, 190);

    // The adapters are shared objects and could outlive the window, so the callback checks that it
    // still exists before notifying it.
    const Changed changed = [window = QPointer<UninstallerWindow>(this)] {
        if (window) window->controlsChanged();
    };
    // The window has to keep these adapters alive itself, because the controller reaches its
    // outlets through weak pointers and silently skips one that is gone.
    messageOutlet_ = std::make_shared<LabelOutlet>(message_, changed);
    progressOutlet_ = std::make_shared<ProgressBarOutlet>(progress_, changed);
    cancelOutlet_ = std::make_shared<PushButtonOutlet>(cancel_, changed);
    okOutlet_ = std::make_shared<PushButtonOutlet>(ok_, changed);
    windowOutlet_ = std::make_shared<WidgetWindowOutlet>(this);
}

UninstallerWindow::~UninstallerWindow() = default;

// The outlets are assigned before viewDidLoad(), which writes the first texts through them; in the
// other order those texts would be lost. Each call adds click connections, so this is meant for a
// single call per window.
void UninstallerWindow::setController(std::shared_ptr<ViewController> controller) {
    controller_ = std::move(controller);
    controller_->lblMessage = messageOutlet_;
    controller_->progressIndicator = progressOutlet_;
    controller_->btnCancel = cancelOutlet_;
    controller_->btnOk = okOutlet_;
    controller_->window = windowOutlet_;

    // The click handlers hold the controller weakly, which leaves controller_ as the window's only
    // owning reference to it.
    std::weak_ptr<ViewController> weak = controller_;
    connect(cancel_, &QPushButton::clicked, this, [weak] {
        if (auto c = weak.lock()) c->actionCancel();
    });
    connect(ok_, &QPushButton::clicked, this, [weak] {
        if (auto c = weak.lock()) c->actionOk();
    });
    controller_->viewDidLoad();
}

// The order of the tests matters. A visible bar means work is under way, even though Cancel is
// then still visible but disabled. With the bar hidden, a visible Cancel button means "confirm";
// with both hidden, the message colour separates failure from success. isHidden() reads each
// control's own flag, so the answer does not depend on the window being on screen.
QString UninstallerWindow::shownState() const {
    if (!progress_->isHidden()) return "uninstalling";
    if (!cancel_->isHidden()) return "confirm";
    return message_->palette().color(QPalette::WindowText) == kSystemRed ? "failed" : "completed";
}

void UninstallerWindow::enableStateSnapshots(const QString& folder) {
    snapshotFolder_ = folder;
    QDir().mkpath(folder);
    // Asks for a picture of the present state; if the window is not visible by then, showEvent()
    // asks again.
    controlsChanged();
}

// Merges a burst of changes into one queued snapshot. When the flow finishes, it hides the bar
// before it hides Cancel, so a picture taken between the two would be labelled "confirm"; waiting
// for the event loop skips such intermediate states.
void UninstallerWindow::controlsChanged() {
    if (snapshotFolder_.isEmpty() || snapshotPending_) return;
    snapshotPending_ = true;
    QMetaObject::invokeMethod(this, &UninstallerWindow::takeSnapshotIfNewState, Qt::QueuedConnection);
}

void UninstallerWindow::takeSnapshotIfNewState() {
    snapshotPending_ = false;
    const QString state = shownState();
    // An invisible window leaves lastSnapshotState_ untouched, so the state is still captured once
    // the window appears.
    if (state == lastSnapshotState_ || !isVisible()) return;
    lastSnapshotState_ = state;
    // The counter is padded to two digits, giving "01-confirm.png" and then "02-uninstalling.png",
    // so the files sort in the order the states appeared.
    const QString name = QString("%1-%2.png").arg(++snapshotCount_, 2, 10, QChar('0')).arg(state);
    const QString file = QDir(snapshotFolder_).filePath(name);
    grab().save(file);
}

void UninstallerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events can recur, for example after the window was hidden, but the controller hears of
    // the first one only. Without a controller the flag stays unset, and a later show can still
    // report the appearance.
    if (!appeared_ && controller_) {
        appeared_ = true;
        controller_->viewDidAppear();
    }
    controlsChanged();
}

} // namespace lumeport
