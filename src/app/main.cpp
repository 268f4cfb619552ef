// corvane-lumeport: the background application. It finds the camera,
// drives its live view and feeds the virtual camera "Corvane Lumeport".

#include "app/activate_extension_command.h"
#include "app/app_delegate.h"
#include "app/application_terminator.h"
#include "app/lp_console_user_monitor.h"
#include "app/lp_stream_manager.h"
#include "app/lp_system_extension_manager.h"
#include "app/lp_utility.h"
#include "app/main_network_cameras.h"
#include "app/settings/lp_app_groups.h"
#include "common/build_config.h"
#include "common/bundle.h"
#include "common/log.h"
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
#include "platform/qt/qt_workspace.h"
#include "platform/session/instance_lock_file.h"
#include "platform/session/runtime_folder.h"
#include "platform/settings/app_group_settings_storage.h"
#include "platform/usb/usb_device_browser.h"
#include "controller/ptp_device_controller.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lumeport;

namespace {

struct CommandLine {
    std::vector<PtpIpEndpoint> cameras;
    bool useUsb = true;
    bool activateExtension = false;
};

void printUsage(std::ostream& out) {
    out << "Usage: corvane-lumeport [--camera ptpip://HOST[:PORT]]... [--no-usb] [--activate-extension]\n"
           "\n"
           "Turns a connected Corvane camera into the webcam \"Corvane Lumeport\".\n"
           "\n"
           "  --camera ptpip://HOST[:PORT]  also use the network camera at HOST for this run (PTP/IP,\n"
           "                                port 15740 unless given); may be repeated\n"
           "  --no-usb                      do not look for cameras on USB\n"
           "  --activate-extension          install and start the camera extension, wait for the\n"
           "                                outcome and exit (0 on success)\n"
           "  --help                        show this text\n"
           "\n"
           "Network cameras to use whenever it runs:\n"
        << kNetworkCameraUsage;
}

// nullopt with a message on standard error for a bad command line.
std::optional<CommandLine> parseCommandLine(int argc, char** argv, bool& helpAsked) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            helpAsked = true;
            return line;
        }
        if (argument == "--no-usb") {
            line.useUsb = false;
        } else if (argument == "--activate-extension") {
            line.activateExtension = true;
        } else if (argument == "--camera" || argument.rfind("--camera=", 0) == 0) {
            std::string value;
            if (argument == "--camera") {
                if (i + 1 >= argc) {
                    std::cerr << "corvane-lumeport: --camera needs an address such as ptpip://192.0.2.10\n";
                    return std::nullopt;
                }
                value = argv[++i];
            } else {
                value = argument.substr(std::string("--camera=").size());
            }
            auto endpoint = PtpIpEndpoint::parse(value);
            if (!endpoint) {
                std::cerr << "corvane-lumeport: not a camera address: '" << value
                          << "' (expected ptpip://HOST[:PORT])\n";
                return std::nullopt;
            }
            line.cameras.push_back(*endpoint);
        } else {
            std::cerr << "corvane-lumeport: unknown option '" << argument << "'\n";
            return std::nullopt;
        }
    }
    return line;
}

// Resolved, like the ignore list it is compared with: a replaced executable
// and an install prefix behind a symlink still match.
std::optional<std::string> executablePathOf(int pid) {
    auto path = processExecutablePath(pid);
    if (!path) return std::nullopt;
    return resolvedExecutablePath(*path).string();
}

// SIGTERM and SIGINT take the application's own termination path: the
// handler only writes to a pipe that the main loop watches.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
}

void routeTerminationSignals() {
    if (pipe(signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    watchDescriptorOnQtLoop(signalPipe[0], [] {
        char byte;
        [[maybe_unused]] ssize_t got = read(signalPipe[0], &byte, 1);
        ApplicationTerminator::requestTermination("signal");
    });
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = runNetworkCameraCommand(argc, argv, std::cout, std::cerr)) return *status;
    bool helpAsked = false;
    const auto commandLine = parseCommandLine(argc, argv, helpAsked);
    if (helpAsked) {
        printUsage(std::cout);
        return 0;
    }
    if (!commandLine) {
        printUsage(std::cerr);
        return 2;
    }

    const Bundle& bundle = Bundle::current();
    installAppGroupSettingsStorage();
    auto host = SystemExtensionHost::forApplication(bundle);

    if (commandLine->activateExtension) {
        return runActivateExtension(*host, LPUtility::extensionBundle().identifier(), RunLoop::current(), std::cerr);
    }

    // The application is mostly windowless; without a display it still runs
    // (its windows then go to an offscreen surface).
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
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
    LPSystemExtensionManager::setSharedDependencies(extensionDependencies);

    LPStreamManager::Dependencies streamDependencies;
    streamDependencies.hardware = PipeWireMediaHardware::create(PipeWireMediaHardware::Options{});
    streamDependencies.runningApplications = runningApplications;
    streamDependencies.makeDeviceController = [browsers, runningApplications]() -> std::shared_ptr<DeviceController> {
        return PTPDeviceController::create(PTPCameraConnectionManager::create(browsers, runningApplications));
    };
    streamDependencies.isExtensionReady = [] { return LPSystemExtensionManager::shared()->isReady(); };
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
    std::shared_ptr<InstanceLockFile> instanceLock;
    delegateDependencies.claimInstance = [&instanceLock] {
        const auto folder = applicationRuntimeFolder();
        if (!folder) return InstanceClaim{true, std::nullopt, "no usable runtime folder ($XDG_RUNTIME_DIR)"};
        instanceLock = std::make_shared<InstanceLockFile>(*folder / "instance.lock");
        return instanceLock->claim(static_cast<int>(getpid()));
    };
    delegateDependencies.terminate = [] { ApplicationTerminator::requestTermination("AppDelegate"); };
    delegateDependencies.registerDefaults = [] { LPAppGroups::registerDefaults(); };
    delegateDependencies.isDeactivate = [] { return LPAppGroups::defaults()->isDeactivate(); };
    delegateDependencies.reportLaunched = [] { LPAppGroups::setDeactivateStatus(DeactivateStatus::launched); };
    AppDelegate delegate(delegateDependencies);

    // Termination: the handler runs on the main thread before the loop ends.
    ApplicationTerminator::install([] {
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
    routeTerminationSignals();
    QTimer::singleShot(0, [&delegate] { delegate.applicationDidFinishLaunching(); });

    const int status = QApplication::exec();
    // The workers were asked to stop; nobody waits for their threads.
    std::fflush(nullptr);
    _exit(status);
}
