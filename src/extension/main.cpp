// lumeport-camera-extension: publishes the virtual camera "Corvane Lumeport"
// on PipeWire and runs until it is asked to end (SIGTERM, SIGINT, SIGHUP) or
// loses its PipeWire connection, which ends it with kExitStatusRestart. Its
// systemd unit starts it again then; without one it supervises itself.

#include "common/build_config.h"
#include "common/bundle.h"
#include "common/exit_status.h"
#include "common/log.h"
#include "common/lp_const.h"
#include "common/main_queue.h"
#include "common/program_version.h"
#include "common/run_loop.h"
#include "display/drawn_screens.h"
#include "extension/extension_environment.h"
#include "extension/lp_extension_provider.h"
#include "extension/main_picture_fit.h"
#include "extension/v4l2_device_attachment.h"
#include "platform/pipewire/extension/pipewire_virtual_camera.h"
#include "platform/pipewire/extension/producer_connections.h"
#include "platform/procfs/loaded_code.h"
#include "platform/procfs/process_identity.h"
#include "platform/procfs/process_path.h"
#include "platform/v4l2loopback/v4l2_loopback_output.h"
#include "platform/supervision/self_supervisor.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#ifndef LUMEPORT_AUTHORIZED_SINK_PROCESS_PATH
// The background application at its fixed install location.
#define LUMEPORT_AUTHORIZED_SINK_PROCESS_PATH lumeport::build::kInstalledAppExecutablePath
#endif

namespace {

void logVersion() {
    const auto& bundle = lumeport::Bundle::current();
    auto shortVersion = bundle.infoValue("CFBundleShortVersionString");
    auto version = bundle.infoValue("CFBundleVersion");
    if (!shortVersion || !version) lumeport::fatalError("the extension bundle has no version");
    lumeport::Log::info("Version: " + *shortVersion + "." + *version);
}

// Delivers SIGTERM, SIGINT and SIGHUP through the run loop.
int blockTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

constexpr const char* kUsage =
    "Usage: lumeport-camera-extension [--version | --help]\n"
    "\n"
    "The camera extension of Corvane Lumeport: publishes the virtual camera \"Corvane Lumeport\"\n"
    "on PipeWire and, where the v4l2loopback module provides one, on the V4L2 device of the\n"
    "same name. The background application installs and starts it (corvane-lumeport\n"
    "--activate-extension); it is not meant to be started by hand.\n";

} // namespace

int main(int argc, char** argv) {
    using namespace lumeport;
    if (const auto answered = answerVersionOrHelp(argc, argv, "lumeport-camera-extension", kUsage)) return *answered;
    superviseSelf({.name = "lumeport-camera-extension"});
    logVersion();

    const int signalFd = blockTerminationSignals();
    RunLoop& mainLoop = RunLoop::current();
    setMainQueue(std::make_shared<RunLoopMainQueue>(mainLoop));
    int exitStatus = EXIT_SUCCESS;
    if (signalFd >= 0) {
        mainLoop.addFdSource(signalFd, [&mainLoop, signalFd] {
            signalfd_siginfo info{};
            while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {}
            mainLoop.quit();
        });
    }

    PipeWireVirtualCamera::Options options;
    options.onConnectionLost = [&mainLoop, &exitStatus](const std::string& reason) {
        mainQueue().post([&mainLoop, &exitStatus, reason] {
            // The supervisor's log tells why the extension is restarted.
            Log::notice("lost the PipeWire connection: " + reason);
            exitStatus = kExitStatusRestart;
            mainLoop.quit();
        });
    };
    // A camera that no longer serves its linked clients is started afresh.
    options.onServingStopped = [&mainLoop, &exitStatus](const std::string& reason) {
        mainQueue().post([&mainLoop, &exitStatus, reason] {
            Log::notice("the camera stopped serving its clients: " + reason);
            exitStatus = kExitStatusRestart;
            mainLoop.quit();
        });
    };
    // The status and default screens as drawn for each client size.
    options.screens = std::make_shared<DrawnScreens>(Bundle::current());
    auto host = PipeWireVirtualCamera::create(std::move(options));
    PictureFitSetting pictureFit([weakHost = std::weak_ptr(host)](PictureFit fit) {
        if (auto host = weakHost.lock()) host->setPictureFit(fit);
    });
    host->setPictureFit(pictureFit.current());
    if (auto error = host->connect()) {
        Log::error(error->localizedDescription);
        Log::notice("cannot publish the virtual camera: " + error->localizedDescription + " (is PipeWire running?)");
    }

    ExtensionEnvironment environment = defaultExtensionEnvironment();
    environment.host = host;
    // Both sides of the sink's path check are resolved paths: a replaced
    // executable and an install prefix behind a symlink still match.
    environment.processPath = [](int pid) {
        auto path = processExecutablePath(pid);
        return path ? resolvedExecutablePath(*path).string() : std::string("unknown");
    };
    environment.authorizedSinkProcessPath = resolvedExecutablePath(LUMEPORT_AUTHORIZED_SINK_PROCESS_PATH).string();
    // The producer runs only the system's libraries and the installation's.
    std::vector<std::filesystem::path> trustedFolders = systemLibraryFolders();
    trustedFolders.emplace_back(build::kInstallPrefix);
    environment.foreignCode = [trustedFolders](int pid) { return foreignCodeIn(pid, trustedFolders); };
    // What the kernel says of the producer, not what a path shows: the
    // installed file itself, in this process's namespaces, alone on its
    // PipeWire connections.
    environment.foreignExecutable = [](int pid) {
        return foreignExecutableIn(pid, LUMEPORT_AUTHORIZED_SINK_PROCESS_PATH);
    };
    environment.foreignConnection = [weakHost = std::weak_ptr(host),
                                     servers = pipewireServerSockets()](const ExtensionClient& client) {
        const int pid = client.processIdentifier;
        return connectionsOutsideProcess(
            pid,
            [weakHost, pid] {
                auto host = weakHost.lock();
                return host ? host->recordedClientCount(pid) : std::size_t{0};
            },
            servers);
    };

    // A refused connection or stream ends the process inside create().
    auto providerSource = LPExtensionProvider::create(mainLoop, environment);
    // The same camera as a V4L2 device, for programs that read only
    // /dev/video*, once the loopback device exists.
    V4l2DeviceAttachment v4l2Device(mainLoop, host, std::string(STREAM_SOURCE_UUID), [] {
        V4l2OutputOpening opening = openV4l2LoopbackOutput(kV4l2CardName);
        if (!opening.output) return V4l2DeviceOpening{nullptr, "", opening.error};
        const std::string node = opening.output->node().string();
        return V4l2DeviceOpening{std::move(opening.output), node, ""};
    });

    mainLoop.run();

    host->shutdown();
    providerSource.reset();
    if (signalFd >= 0) close(signalFd);
    return exitStatus;
}
