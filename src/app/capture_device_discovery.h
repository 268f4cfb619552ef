#pragma once

#include <string>
#include <vector>

namespace lumeport {

// The video capture devices video applications can pick, by the name they
// show. On PipeWire: the descriptions of the Video/Source nodes.
class CaptureDeviceDiscovery {
public:
    virtual ~CaptureDeviceDiscovery() = default;

    // The names in discovery order; empty when none can be seen.
    virtual std::vector<std::string> videoDeviceNames() = 0;
};

} // namespace lumeport
