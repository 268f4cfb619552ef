#include "uninstaller/ui/uninstaller_window.h"

#include "uninstaller/view_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumeport {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

class LabelOutlet final : public TextFieldOutlet {
public:
    explicit LabelOutlet(QLabel* label) : label_(label), standard_(label->palette().color(QPalette::WindowText)) {}
    void setStringValue(const std::string& text) override {
        if (label_) label_->setText(qt(text));
    }
    void setTextColor(TextColor color) override {
        if (!label_) return;
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, color == TextColor::systemRed ? QColor(215, 0, 21) : standard_);
        label_->setPalette(palette);
    }

private:
    QPointer<QLabel> label_;
    QColor standard_;
};

class ProgressBarOutlet final : public ProgressIndicatorOutlet {
public:
    explicit ProgressBarOutlet(QProgressBar* bar) : bar_(bar) {}
    void setHidden(bool hidden) override {
        if (bar_) bar_->setVisible(!hidden);
    }
    // A bar without a range is Qt's busy indicator.
    void startAnimation() override {
        if (bar_) bar_->setRange(0, 0);
    }
    void stopAnimation() override {
        if (!bar_) return;
        bar_->setRange(0, 1);
        bar_->setValue(0);
    }

private:
    QPointer<QProgressBar> bar_;
};

class PushButtonOutlet final : public ButtonOutlet {
public:
    explicit PushButtonOutlet(QPushButton* button) : button_(button) {}
    void setTitle(const std::string& title) override {
        if (button_) button_->setText(qt(title));
    }
    void setEnabled(bool enabled) override {
        if (button_) button_->setEnabled(enabled);
    }
    void setHidden(bool hidden) override {
        if (button_) button_->setVisible(!hidden);
    }

private:
    QPointer<QPushButton> button_;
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
    : QWidget(parent), message_(new QLabel(this)), progress_(new QProgressBar(this)),
      cancel_(new QPushButton(this)), ok_(new QPushButton(this)) {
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

    messageOutlet_ = std::make_shared<LabelOutlet>(message_);
    progressOutlet_ = std::make_shared<ProgressBarOutlet>(progress_);
    cancelOutlet_ = std::make_shared<PushButtonOutlet>(cancel_);
    okOutlet_ = std::make_shared<PushButtonOutlet>(ok_);
    windowOutlet_ = std::make_shared<WidgetWindowOutlet>(this);
}

UninstallerWindow::~UninstallerWindow() = default;

void UninstallerWindow::setController(std::shared_ptr<ViewController> controller) {
    controller_ = std::move(controller);
    controller_->lblMessage = messageOutlet_;
    controller_->progressIndicator = progressOutlet_;
    controller_->btnCancel = cancelOutlet_;
    controller_->btnOk = okOutlet_;
    controller_->window = windowOutlet_;

    std::weak_ptr<ViewController> weak = controller_;
    connect(cancel_, &QPushButton::clicked, this, [weak] {
        if (auto c = weak.lock()) c->actionCancel();
    });
    connect(ok_, &QPushButton::clicked, this, [weak] {
        if (auto c = weak.lock()) c->actionOk();
    });
    controller_->viewDidLoad();
}

void UninstallerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!appeared_ && controller_) {
        appeared_ = true;
        controller_->viewDidAppear();
    }
}

} // namespace lumeport
