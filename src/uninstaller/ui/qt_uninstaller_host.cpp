/*
 * Carries out the flow's desktop requests with Qt: quitting, raising the window, launching a
 * bundle's executable and running delayed actions. Quit requests and timers depend on a running
 * event loop, while a launch is attempted at once and reports whether it succeeded.
 */
#include "uninstaller/ui/qt_uninstaller_host.h"

#include "common/log.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>

namespace lumeport {

void QtUninstallerApplication::terminate() {
    // Queued because quit() has no effect before the event loop runs; the posted call waits until
    // exec() delivers it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void QtUninstallerApplication::activateIgnoringOtherApps() {
    // Empty before setWindow() and again once the window has been destroyed.
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

bool QtWorkspace::openApplication(const std::filesystem::path& bundlePath) {
    const std::filesystem::path executable = bundlePath / "bin" / executableName_;
    QProcess process;
    process.setProgram(QString::fromStdString(executable.string()));
    process.setWorkingDirectory(QString::fromStdString(bundlePath.string()));
    // The application outlives the uninstaller's interest in it: started
    // detached, it is not our child and needs no reaping.
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        Log::error("launch failed: " + executable.string() + ": " + process.errorString().toStdString());
        return false;
    }
    Log::info("launched " + executable.string() + " as " + std::to_string(pid));
    return true;
}

namespace {

class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer(std::chrono::duration<double> interval, std::function<void()> action) : timer_(new QTimer) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, [action = std::move(action)] { action(); });
        // The cast truncates to whole milliseconds: 0.25 s becomes 250 ms, and 0.0005 s becomes 0.
        timer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
    }
    ~QtOneShotTimer() override {
        timer_->stop();
        // Deferred deletion allows the last reference to be dropped from inside the timer's own
        // action, where deleting the signal's sender directly would be invalid.
        timer_->deleteLater();
    }
    void invalidate() override { timer_->stop(); }

private:
    QTimer* timer_;
};

} // namespace

std::shared_ptr<OneShotTimer> QtOneShotTimers::schedule(std::chrono::duration<double> interval,
                                                        std::function<void()> action) {
    return std::make_shared<QtOneShotTimer>(interval, std::move(action));
}

} // namespace lumeport
