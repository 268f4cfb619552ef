#pragma once

// The uninstaller's only window, in Qt Widgets: the message line, a busy
// progress bar and the Cancel and OK buttons, offered to the flow as its
// outlets.

#include "uninstaller/outlets.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace lumeport {

class ViewController;

class UninstallerWindow final : public QWidget {
    Q_OBJECT
public:
    explicit UninstallerWindow(QWidget* parent = nullptr);
    ~UninstallerWindow() override;

    // Connects the controller's outlets and actions, then loads the view.
    void setController(std::shared_ptr<ViewController> controller);

    // The state the controls show: "confirm", "uninstalling", "completed"
    // or "failed".
    QString shownState() const;

    // From now on writes NN-<state>.png into folder each time the window
    // comes to show another state (for scripted runs and their review).
    void enableStateSnapshots(const QString& folder);

    QLabel* messageLabel() const { return message_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* okButton() const { return ok_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Called by the outlets after each change; snapshots once the event
    // loop has settled the change.
    void controlsChanged();
    void takeSnapshotIfNewState();

    QLabel* message_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QPushButton* ok_;

    std::shared_ptr<TextFieldOutlet> messageOutlet_;
    std::shared_ptr<ProgressIndicatorOutlet> progressOutlet_;
    std::shared_ptr<ButtonOutlet> cancelOutlet_;
    std::shared_ptr<ButtonOutlet> okOutlet_;
    std::shared_ptr<WindowOutlet> windowOutlet_;
    std::shared_ptr<ViewController> controller_;
    bool appeared_ = false;
    QString snapshotFolder_;
    QString lastSnapshotState_;
    int snapshotCount_ = 0;
    bool snapshotPending_ = false;
};

} // namespace lumeport
