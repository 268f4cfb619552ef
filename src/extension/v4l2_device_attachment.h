#pragma once

// Keeps the V4L2 loopback device attached to the virtual camera: opens it
// as soon as it exists (at the start, or later once the module is loaded)
// and hands it to the host as an output of the source stream.

#include "common/run_loop.h"
#include "extension/frame_output.h"
#include "extension/virtual_camera_host.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumeport {

// An opened device output and its node, or why there is none.
struct V4l2DeviceOpening {
    std::shared_ptr<ReaderReportingOutput> output;
    std::string devicePath;
    std::string error;
};

class V4l2DeviceAttachment {
public:
    using Open = std::function<V4l2DeviceOpening()>;
    // How often a missing device is looked for again: a sysfs scan.
    static constexpr std::chrono::seconds kRetryInterval{5};

    // Tries at once, then every kRetryInterval until the device is there.
    // Runs on loop's thread.
    V4l2DeviceAttachment(RunLoop& loop, std::shared_ptr<VirtualCameraHost> host, std::string sourceStreamID,
                         Open open);
    ~V4l2DeviceAttachment();
    V4l2DeviceAttachment(const V4l2DeviceAttachment&) = delete;
    V4l2DeviceAttachment& operator=(const V4l2DeviceAttachment&) = delete;

    bool attached() const { return output_ != nullptr; }

private:
    bool tryAttach();

    RunLoop& loop_;
    const std::shared_ptr<VirtualCameraHost> host_;
    const std::string sourceStreamID_;
    const Open open_;
    std::shared_ptr<ReaderReportingOutput> output_;
    std::optional<RunLoop::TimerId> retryTimer_;
    std::string lastError_;
};

} // namespace lumeport
