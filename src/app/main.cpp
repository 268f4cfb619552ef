// corvane-lumeport: the background application. It finds the camera,
// drives its live view and feeds the virtual camera "Corvane Lumeport".

#include "app/activate_extension_command.h"
#include "app/app_delegate.h"
#include "app/app_status_reporter.h"
#include "app/application_terminator.h"
#include "app/lp_console_user_monitor.h"
#include "app/lp_stream_manager.h"
#include "app/lp_system_extension_manager.h"
#include "app/lp_utility.h"
#include "app/main_command_line.h"
#include "app/main_picture_fit_command.h"
#include "app/main_network_cameras.h"
#include "app/main_runtime_files.h"
#include "app/main_status_command.h"
#include "app/main_stopped_extension.h"
#include "app/main_loopback_device.h"
#include "app/settings/lp_app_groups.h"
#include "common/build_config.h"
#include "common/bundle.h"
#include "common/exit_status.h"
#include "common/log.h"
#include "common/program_version.h"
#include "common/run_loop.h"
#include "common/serial_queue.h"
#include "platform/extension_host/system_extension_host.h"
#include "platform/logind/logind_console_user_source.h"
#include "platform/pipewire/app/pipewire_camera_presence.h"
#include "platform/pipewire/app/pipewire_media_hardware.h"
#include "platform/procfs/proc_applications.h"
#include "platform/procfs/process_path.h"
#include "platform/ptpip/ptpip_device_browser.h"
#include "platform/qt/qt_alert.h"
#include "platform/qt/qt_descriptor_watcher.h"
#include "platform/qt/qt_introduction_window.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/qt_termination_signals.h"
#include "platform/qt/qt_workspace.h"
#include "platform/session/instance_lock_file.h"
#include "platform/session/runtime_folder.h"
#include "platform/session/status_file.h"
#include "platform/settings/app_group_settings_storage.h"
#include "platform/supervision/self_supervisor.h"
#include "platform/usb/usb_device_browser.h"
#include "controller/ptp_device_controller.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lumeport;

namespace {

// A display a window can reach: X11 or Wayland, and not a Qt platform that
// draws nowhere.
bool displayIsAvailable() {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM")) {
        const std::string name = platform;
        if (name == "offscreen" || name == "minimal") return false;
    }
    const auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

const char* runModeName(ExtensionRunMode mode) {
    switch (mode) {
        case ExtensionRunMode::userService: return "systemd user service";
        case ExtensionRunMode::process: return "detached process";
    }
    return "unknown";
}

// Resolved, like the ignore list it is compared with: a replaced executable
// and an install prefix behind a symlink still match.
std::optional<std::string> executablePathOf(int pid) {
    auto path = processExecutablePath(pid);
    if (!path) return std::nullopt;
    return resolvedExecutablePath(*path).string();
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = runNetworkCameraCommand(argc, argv, std::cout, std::cerr)) return *status;
    const auto commandLine = parseCommandLine(argc, argv, std::cerr);
    if (!commandLine) {
        printUsage(std::cerr);
        return 2;
    }
    switch (commandLine->action) {
        case CommandLine::Action::help: printUsage(std::cout); return 0;
        case CommandLine::Action::version: std::cout << versionLine("corvane-lumeport") << "\n"; return 0;
        case CommandLine::Action::status: return runStatusCommand(std::cout, std::cerr);
        case CommandLine::Action::setPictureFit: return runPictureFitCommand(commandLine->pictureFit, std::cout, std::cerr);
        case CommandLine::Action::run:
        case CommandLine::Action::activateExtension: break;
    }
    if (commandLine->verbose) Log::setEnabled(true);
    // Without a systemd unit around it, the application brings itself back
    // when it ends to be started again or crashes.
    if (commandLine->action == CommandLine::Action::run) superviseSelf({.name = "corvane-lumeport"});

    const Bundle& bundle = Bundle::current();
    installAppGroupSettingsStorage();
    auto host = SystemExtensionHost::forApplication(bundle);

    if (commandLine->action == CommandLine::Action::activateExtension) {
        return runActivateExtension(*host, LPUtility::extensionBundle().identifier(), RunLoop::current(), std::cerr);
    }

    // The application is mostly windowless; without a display it still runs
    // (its windows then go to an offscreen surface, where nobody sees them:
    // a first start tells the user what to run instead of waiting).
    const bool hasDisplay = displayIsAvailable();
    if (!hasDisplay && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    setMainQueue(std::make_shared<QtMainQueue>());
    auto workspace = std::make_shared<QtWorkspace>();
    auto runningApplications = std::make_shared<ProcApplications>();

    // Every camera callback arrives on this one queue.
    auto cameraQueue = SerialQueue::create(bundle.identifier() + ".camera");
    // Network cameras first: the remembered ones and those of --camera.
    const auto networkCameras = NetworkCameraWatch::start(commandLine->cameras, cameraQueue);
    std::vector<std::shared_ptr<DeviceBrowser>> browsers{networkCameras->browser()};
    if (commandLine->useUsb) {
        browsers.push_back(std::make_shared<UsbDeviceBrowser>(cameraQueue, UsbDeviceBrowser::Options{}));
    }

    LPConsoleUserMonitor::setSharedDependencies(std::make_shared<LogindConsoleUserSource>(watchDescriptorOnQtLoop));

    LPSystemExtensionManager::Dependencies extensionDependencies;
    extensionDependencies.host = host;
    extensionDependencies.captureDevices = std::make_shared<PipeWireCameraPresence>();
    extensionDependencies.loadIntroductionWindow = [workspace](const std::shared_ptr<LPSystemExtensionManager>& m) {
        return loadQtIntroductionWindow(m, workspace);
    };
    extensionDependencies.runModalAlert = runQtModalAlert;
    extensionDependencies.hasDisplay = [hasDisplay] { return hasDisplay; };
    LPSystemExtensionManager::setSharedDependencies(extensionDependencies);

    LPStreamManager::Dependencies streamDependencies;
    PipeWireMediaHardware::Options mediaOptions;
    // The extension went with PipeWire: the application starts afresh with both.
    mediaOptions.onConnectionLost = [] {
        ApplicationTerminator::requestTermination("PipeWire connection lost", kExitStatusRestart);
    };
    streamDependencies.hardware = PipeWireMediaHardware::create(std::move(mediaOptions));
    streamDependencies.runningApplications = runningApplications;
    streamDependencies.makeDeviceController = [browsers, runningApplications]() -> std::shared_ptr<DeviceController> {
        return PTPDeviceController::create(PTPCameraConnectionManager::create(browsers, runningApplications));
    };
    streamDependencies.isExtensionReady = [] { return LPSystemExtensionManager::shared()->isReady(); };
    // An extension that takes no frames while clients wait is restarted by its host.
    streamDependencies.stoppedExtensionProcesses = stoppedExtensionProcesses;
    streamDependencies.restartExtension = [](const std::string& reason) {
        LPSystemExtensionManager::shared()->restartExtension(reason);
    };
    streamDependencies.isConsoleUser = [] { return LPConsoleUserMonitor::shared()->isConsoleUser(); };
    streamDependencies.processPath = executablePathOf;
    streamDependencies.ignoredClients = {resolvedExecutablePath(build::kInstalledAppExecutablePath).string()};
    LPStreamManager::setSharedDependencies(streamDependencies);

    AppDelegate::Dependencies delegateDependencies;
    delegateDependencies.systemExtensionManager = [] { return LPSystemExtensionManager::shared(); };
    delegateDependencies.consoleUserMonitor = [] { return LPConsoleUserMonitor::shared(); };
    delegateDependencies.streamManager = [] { return LPStreamManager::shared(); };
    delegateDependencies.mainBundle = bundle;
    // One instance per session runtime folder; the lock lives until the process ends.
    std::string runtimeFolderProblem;
    const auto runtimeFolder = applicationRuntimeFolder(&runtimeFolderProblem);
    std::shared_ptr<InstanceLockFile> instanceLock;
    delegateDependencies.claimInstance = [&instanceLock, &runtimeFolder, &runtimeFolderProblem] {
        if (!runtimeFolder)
            return InstanceClaim{false, std::nullopt,
                                 "cannot make sure that no other instance runs in this session: " +
                                     runtimeFolderProblem};
        instanceLock = std::make_shared<InstanceLockFile>(*runtimeFolder / kInstanceLockFileName);
        return instanceLock->claim(static_cast<int>(getpid()));
    };
    delegateDependencies.terminate = [](int exitStatus) {
        ApplicationTerminator::requestTermination("AppDelegate", exitStatus);
    };
    delegateDependencies.registerDefaults = [] { LPAppGroups::registerDefaults(); };
    delegateDependencies.isDeactivate = [] { return LPAppGroups::defaults()->isDeactivate(); };
    delegateDependencies.reportLaunched = [] { LPAppGroups::setDeactivateStatus(DeactivateStatus::launched); };
    const auto v4l2DeviceCheck = makeV4l2DeviceCheck();
    delegateDependencies.checkV4l2Device = v4l2DeviceCheck;
    AppDelegate delegate(delegateDependencies);

    // Termination: the handler runs on the main thread before the loop ends.
    ApplicationTerminator::install([] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&delegate] { delegate.applicationWillTerminate(); });
    routeTerminationSignalsToQtLoop([](int) { ApplicationTerminator::requestTermination("signal"); });

    // Once this process is the session's instance, its status file is
    // written each second for "corvane-lumeport --status".
    AppStatusReporter statusReporter({static_cast<int>(getpid()), build::kProductVersion,
                                      [] { return LPStreamManager::shared(); },
                                      [] { return LPSystemExtensionManager::shared(); }, runModeName(host->runMode()),
                                      v4l2DeviceCheck});
    QTimer statusTimer;
    QObject::connect(&statusTimer, &QTimer::timeout, [&] {
        if (!runtimeFolder) return;
        const auto status = statusReporter.snapshot(std::chrono::steady_clock::now(), std::time(nullptr));
        writeFileAtomically(*runtimeFolder / kStatusFileName, toJson(status));
    });
    QTimer::singleShot(0, [&] {
        delegate.applicationDidFinishLaunching();
        if (instanceLock && runtimeFolder && instanceLock->claim(static_cast<int>(getpid())).claimed) {
            statusTimer.start(1000);
        }
    });

    const int exitCode = QApplication::exec();
    if (statusTimer.isActive()) {
        std::error_code ignored;
        std::filesystem::remove(*runtimeFolder / kStatusFileName, ignored);
    }
    const int status = exitCode != 0 ? exitCode : ApplicationTerminator::requestedExitStatus();
    // The workers were asked to stop; nobody waits for their threads.
    std::fflush(nullptr);
    _exit(status);
}
