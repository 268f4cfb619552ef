#pragma once

#include "app/app_status.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumeport {

class LPStreamManager;
class LPSystemExtensionManager;

// Takes the snapshots of the status file from the workers; the frame rate
// is the frames enqueued since the previous snapshot over the time between.
// One caller at a time (the main thread's one-second timer).
class AppStatusReporter {
public:
    struct Sources {
        int pid = 0;
        std::string version;
        std::function<std::shared_ptr<LPStreamManager>()> streamManager;
        std::function<std::shared_ptr<LPSystemExtensionManager>()> extensionManager;
        // How the extension is run ("systemd user service", "detached process").
        std::string extensionRunner;
        // What the machine lacks for the V4L2 device; absent: not looked at.
        std::function<V4l2DeviceCheck()> v4l2DeviceCheck;
    };

    explicit AppStatusReporter(Sources sources) : sources_(std::move(sources)) {}

    AppStatus snapshot(std::chrono::steady_clock::time_point now, std::int64_t wallClockSeconds);

private:
    Sources sources_;
    std::uint64_t previousFrames_ = 0;
    std::optional<std::chrono::steady_clock::time_point> previousTime_;
};

} // namespace lumeport
