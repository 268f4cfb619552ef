// corvane-lumeport-uninstaller: removes Corvane Lumeport. Wires the flow to
// Qt Widgets, polkit, /proc and the shared settings file, then runs Qt's
// event loop.

#include "common/build_config.h"
#include "common/bundle.h"
#include "common/main_queue.h"
#include "common/program_version.h"
#include "platform/polkit/pkexec_privilege_backend.h"
#include "platform/procfs/proc_applications.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/qt_termination_signals.h"
#include "platform/settings/app_group_settings_storage.h"
#include "uninstaller/app_delegate.h"
#include "uninstaller/localized_strings.h"
#include "uninstaller/lp_authorization.h"
#include "uninstaller/ui/qt_uninstaller_host.h"
#include "uninstaller/ui/uninstaller_window.h"
#include "uninstaller/view_controller.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

using namespace lumeport;

namespace {

constexpr const char* kUsage =
    "Usage: corvane-lumeport-uninstaller [--press-ok] [--snapshots FOLDER] | --version | --help\n"
    "\n"
    "Removes Corvane Lumeport: has its camera extension deactivated, then deletes the\n"
    "installation (asks for administrator rights).\n"
    "\n"
    "  --press-ok          press OK when the window has appeared and when the outcome is shown\n"
    "  --snapshots FOLDER  write a PNG of each state the window shows into FOLDER\n"
    "  --version           show the version\n"
    "  --help              show this text\n";

} // namespace

// Setup order matters here: the duplicate check comes before any window exists, and the controller
// is attached before the window is shown. Both ways out after the delegate has launched pass
// through applicationWillTerminate().
int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display.
    if (const auto answered = answerVersionOrHelp(argc, argv, "corvane-lumeport-uninstaller", kUsage)) return *answered;
    QApplication qtApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setApplicationName("Corvane Lumeport Uninstaller");

    // Developer options for scripted runs (the demo and the end-to-end
    // test): press OK once the window is up and again once the outcome is
    // shown (which quits, with status 0 only after a completed uninstall),
    // and keep a picture of each state the window shows.
    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption pressOk("press-ok",
                                     "Press OK when the window has appeared and when the outcome is shown.");
    const QCommandLineOption snapshots("snapshots", "Write a PNG of each state the window shows into <folder>.",
                                       "folder");
    options.addOption(pressOk);
    options.addOption(snapshots);
    options.process(qtApplication);

    setMainQueue(std::make_shared<QtMainQueue>());
    installAppGroupSettingsStorage();
    // A logout or a kill quits like Cancel does: the suite is emptied below.
    int endingSignal = 0;
    // The handler refers to a local of main(), which stays valid for as long as the event loop
    // runs. Only the first signal is kept, so a second one arriving during shutdown does not
    // change the exit status.
    routeTerminationSignalsToQtLoop([&endingSignal](int signal) {
        if (endingSignal == 0) endingSignal = signal;
        QCoreApplication::quit();
    });
    LPAuthorization::setBackend(std::make_shared<PkexecPrivilegeBackend>());

    const Bundle& bundle = Bundle::current();
    auto application = std::make_shared<QtUninstallerApplication>();
    auto runningApplications = std::make_shared<ProcApplications>();

    OwnBundle self;
    self.processIdentifier = static_cast<int>(getpid());
    self.bundlePath = bundle.path();
    self.identifier = bundle.identifier();
    self.shortVersion = bundle.infoValue("CFBundleShortVersionString");
    self.buildVersion = bundle.infoValue("CFBundleVersion");
    AppDelegate delegate(self, application, runningApplications);
    delegate.applicationDidFinishLaunching();
    // isDuplicate() is read only after applicationDidFinishLaunching(). A duplicate returns 0
    // without showing a window or asking for rights.
    if (delegate.isDuplicate()) {
        delegate.applicationWillTerminate();
        return 0;
    }

    ViewControllerEnvironment environment;
    environment.application = application;
    // QtWorkspace needs just the file name, because it looks for the executable in the bin folder
    // of whichever bundle it is told to open. A path ending in "bin/app" would give "app".
    environment.workspace =
        std::make_shared<QtWorkspace>(std::filesystem::path(build::kInstalledAppExecutablePath).filename().string());
    environment.runningApplications = runningApplications;
    environment.timers = std::make_shared<QtOneShotTimers>();
    environment.mainQueue = std::make_shared<QtMainQueue>();
    environment.strings =
        LocalizedStrings::load(bundle.resourcesPath(), "uninstaller-strings", LocalizedStrings::preferredLanguages());
    environment.resources = [&bundle](const std::string& name, const std::string& type) {
        return bundle.pathForResource(name, type);
    };
    environment.appExecutablePath = build::kInstalledAppExecutablePath;

    UninstallerWindow window;
    // The application object tracks the window weakly, so it can raise the window when the outcome
    // is shown but does not own it.
    application->setWindow(&window);
    // The environment is moved into the controller and must not be used after this line.
    auto controller = ViewController::create(std::move(environment));
    // This has to come before show(): it fills in the initial texts, and the window reports its
    // first appearance only when a controller is attached.
    window.setController(controller);
    if (options.isSet(snapshots)) window.enableStateSnapshots(options.value(snapshots));
    window.show();
    QTimer outcomeWatch;
    // The first click starts the uninstall after 300 ms. The watch then looks at the window every
    // 200 ms and ignores "confirm" and "uninstalling"; once an outcome is shown it clicks OK
    // again, which now quits. Both timers use the window as context, so they cannot call into a
    // destroyed one.
    if (options.isSet(pressOk)) {
        QTimer::singleShot(std::chrono::milliseconds(300), &window, [&window] { window.okButton()->click(); });
        outcomeWatch.setInterval(std::chrono::milliseconds(200));
        QObject::connect(&outcomeWatch, &QTimer::timeout, &window, [&window] {
            const QString state = window.shownState();
            if (state == "completed" || state == "failed") window.okButton()->click();
        });
        outcomeWatch.start();
    }

    int status = QApplication::exec();
    // A signal takes precedence over the event loop's own status: signal 15 gives 143.
    if (endingSignal != 0) status = 128 + endingSignal;
    // In a scripted run, quitting normally from any state but "completed" must not look like
    // success. Closing the window while it still shows "confirm", for example, turns status 0 into
    // 1.
    if (options.isSet(pressOk) && status == 0 && window.shownState() != "completed") status = 1;
    delegate.applicationWillTerminate();
    return status;
}
