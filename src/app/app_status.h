#pragma once

#include "app/lp_stream_manager.h"
#include "app/v4l2_device_setup.h"
#include "controller/camera_status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// What the running background application is doing: written to its status
// file once a second and printed by "corvane-lumeport --status".
struct AppStatus {
    int pid = 0;
    std::string version;
    // Seconds since the epoch when the snapshot was taken.
    std::int64_t updated = 0;
    CameraStatus camera;
    // The sink stream runs (a video application uses the virtual camera).
    bool streaming = false;
    std::vector<VideoClient> clients;
    double framesPerSecond = 0;
    // The camera extension: the installed version, how it is run, and
    // whether it was found enabled.
    std::string extensionVersion;
    std::string extensionRunner;
    bool extensionReady = false;
    // Seconds the extension has taken no frame from the sink, once that
    // counts as not taking frames (its clients get nothing); 0 while it
    // takes them. Stopped: because its process is stopped, which a restart
    // mends, rather than because the link to it does not run.
    double framesNotTakenSeconds = 0;
    bool extensionStopped = false;
    // After how many seconds stopped the application restarts the extension.
    double extensionRestartAfterSeconds = 0;
    // The V4L2 device the extension writes ("/dev/video9"), empty while it
    // writes none; and what the machine lacks for one.
    std::string v4l2Device;
    V4l2DeviceCheck v4l2;
    // Nodes of other processes that pose as the virtual camera.
    std::vector<ImpostorNode> impostors;
};

std::string toJson(const AppStatus& status);
// nullopt for text that is not a status document.
std::optional<AppStatus> appStatusFromJson(const std::string& text);

// The lines --status prints.
std::string describeAppStatus(const AppStatus& status);

// The line --status adds for each process of the camera extension that it
// finds stopped by a signal (it serves no frames until it is continued);
// empty for none.
std::string describeStoppedExtensionProcesses(const std::vector<int>& processIdentifiers);

} // namespace lumeport
