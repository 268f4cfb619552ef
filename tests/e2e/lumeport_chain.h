#pragma once

#include "e2e/client_frames.h"
#include "e2e/spawned_process.h"
#include "integration_camera/sim_operation_log.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::e2e {

// The programs under test, as built.
struct ChainPrograms {
    std::filesystem::path application;       // the staged corvane-lumeport
    std::filesystem::path cameraSim;         // lumeport-camera-sim
    std::filesystem::path usbCameraSim = {}; // lumeport-usb-camera-sim
};

// A video application: gst-launch-1.0 reading the virtual camera and writing
// about five frames a second as raw files, RGBA or in the format it forced.
// One that forces a rate also logs every buffer it receives (receivedBuffers).
struct VideoClient {
    SpawnedProcess process;
    ClientFrameFolder frames;
    std::filesystem::path log;
    ClientMode mode = {};
};

// The whole chain of one test run: the camera simulator, the camera
// extension installed into a private data folder, the background
// application and video clients, all with their own temporary folder.
// Everything it started is stopped when it goes away, in the order a user
// would (clients, application, extension, camera). Every process it starts
// carries LUMEPORT_E2E_RUN=<run> in its environment, and a watchdog kills
// all such processes once this test process has ended in any way, so a
// time-out leaves nothing behind.
//
// Unsupervised (the default), the application and the extension run as bare
// processes (LUMEPORT_SUPERVISOR=none); supervised, each supervises itself as
// it does in a session without systemd.
class LumeportChain {
public:
    explicit LumeportChain(ChainPrograms programs, bool supervised = false);
    ~LumeportChain();
    LumeportChain(const LumeportChain&) = delete;
    LumeportChain& operator=(const LumeportChain&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Starts the simulator as a "Y 8" with the given script (JSON); its
    // endpoint is then "ptpip://127.0.0.1:PORT". False when it did not
    // report its port.
    bool startCamera(const std::string& scriptJson);
    // The same with further options of the simulator.
    bool startCamera(const std::string& scriptJson, const std::vector<std::string>& options);
    // The same camera on an emulated USB bus instead: the application then
    // runs under umockdev's preload library and finds it through libusb.
    bool startUsbCamera(const std::string& scriptJson);
    // Unplugs the emulated USB camera, or plugs it in again.
    void toggleUsbCamera();
    std::string cameraEndpoint() const { return endpoint_; }
    SpawnedProcess& camera() { return *camera_; }
    // The operations the simulator has logged so far.
    std::vector<testing::SimOperation> cameraOperations() const;

    // Starts a further simulator, a "Y 8" named name (its device name),
    // logging to "<name>.log" in the run folder. Its endpoint, or empty
    // when it did not report its port. It does not count for endedProcess().
    std::string startOtherCamera(const std::string& name);
    SpawnedProcess& otherCamera(const std::string& name) { return otherCameras_.at(name); }
    std::vector<testing::SimOperation> otherCameraOperations(const std::string& name) const;

    // Runs "corvane-lumeport ARGUMENTS" in the application's environment
    // (a command that ends, such as --add-camera) and waits for its end.
    struct CommandResult {
        std::optional<ProcessEnd> end;
        std::string output;
        std::string errors;
    };
    CommandResult runApplicationCommand(const std::vector<std::string>& arguments);

    // Runs "corvane-lumeport --activate-extension" and waits until the
    // extension's source node is on PipeWire. Empty on success, else what
    // went wrong.
    std::string activateExtension(std::chrono::milliseconds timeout);
    // The detached extension process and the serial of its source node.
    pid_t extensionPid() const { return extensionPid_; }
    std::uint64_t sourceNodeSerial() const { return sourceSerial_; }
    // The extension processes running from this run's installed copy.
    std::vector<pid_t> runningExtensions() const;

    // Starts the background application for the simulator's endpoint, USB
    // off, in this session's runtime folder. False when it could not be
    // started or ended within moments of its launch.
    bool startApplication();
    // The same with the given arguments in place of the camera's endpoint.
    bool startApplication(const std::vector<std::string>& arguments);
    // Runs another copy of the background application with these
    // arguments and extra environment entries (NAME=value, replacing the
    // chain's); its output goes to NAME.out and NAME.err in the run folder.
    std::optional<SpawnedProcess> startApplicationCopy(const std::string& name,
                                                       const std::vector<std::string>& arguments,
                                                       const std::vector<std::string>& environment = {});
    // Processes of this user, other than the application started here,
    // running a program of the background application's bundle.
    std::vector<pid_t> otherProgramsOfTheApplication() const;
    // Which of the camera, the application (once started) and the
    // extension (once activated) has ended; empty while all run.
    std::string endedProcess();
    SpawnedProcess& application() { return *application_; }
    // Supervised: the application's process under its supervisor; -1 when none runs.
    pid_t applicationWorker() const;

    // nodeName: the node a client targets by name; the extension's source
    // node by its serial when empty.

    // Starts a video client on the extension's source node; its frames go to
    // a folder of its own. With a format, the client forces it on the camera
    // and keeps the frames as received; without, it converts them to RGBA.
    // nullptr when gst-launch-1.0 cannot be started.
    VideoClient* startClient(const std::string& name, const std::string& nodeName = {},
                             const ClientFormat* format = nullptr);
    // The same forcing the whole mode (size, and rate when given) on the
    // camera: GStreamer caps "video/x-raw,format=NV12,width=640,height=480,
    // framerate=30/1".
    VideoClient* startClient(const std::string& name, const ClientMode& mode, const std::string& nodeName = {});
    std::optional<ProcessEnd> stopClient(VideoClient& client);

    // What runs and what has ended, other copies of the background
    // application (a second instance ends itself at launch), and the tails
    // of every log of this run: for a failure message.
    std::string diagnostics();

private:
    std::vector<std::string> applicationEnvironment() const;
    std::filesystem::path installedExtensionExecutable() const;

    ChainPrograms programs_;
    bool supervised_;
    std::filesystem::path folder_;
    int watchdogPipe_ = -1;
    std::string endpoint_;
    // The emulated bus, when the camera is on USB.
    std::string umockdevDir_;
    std::optional<SpawnedProcess> camera_;
    std::map<std::string, SpawnedProcess> otherCameras_;
    int commands_ = 0;
    std::optional<SpawnedProcess> application_;
    std::vector<std::unique_ptr<VideoClient>> clients_;
    pid_t extensionPid_ = -1;
    std::uint64_t sourceSerial_ = 0;
};

} // namespace lumeport::e2e
