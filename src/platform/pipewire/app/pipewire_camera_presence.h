#pragma once

#include "app/capture_device_discovery.h"

#include <chrono>

namespace lumeport {

// The cameras video applications see on PipeWire: the descriptions of the
// Video/Source nodes in the registry (the node name when a node has no
// description). Each call connects, reads the registry once and
// disconnects, so a restarted PipeWire is seen on the next call.
class PipeWireCameraPresence final : public CaptureDeviceDiscovery {
public:
    explicit PipeWireCameraPresence(std::chrono::milliseconds limit = std::chrono::seconds(2));

    // Empty when PipeWire cannot be reached within the limit.
    std::vector<std::string> videoDeviceNames() override;

private:
    std::chrono::milliseconds limit_;
};

} // namespace lumeport
