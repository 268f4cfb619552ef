#pragma once

#include "ptp/camera_device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::probe {

// One finished command exchange as the backend saw it.
struct PtpExchange {
    std::vector<std::uint8_t> command;
    std::optional<std::vector<std::uint8_t>> dataOut;
    std::size_t dataInSize = 0;
    std::vector<std::uint8_t> response;
    std::optional<CameraError> error;
};

// Told what passes between the camera side and the cameras of an observed
// browser. Calls come on the camera callback thread, before the camera
// side itself hears of the same thing.
class CameraTrafficObserver {
public:
    virtual ~CameraTrafficObserver() = default;

    virtual void cameraAdded(const CameraDevice& camera) = 0;
    virtual void cameraRemoved(const CameraDevice& camera) = 0;
    // A session change; what is "opened", "ready", "closed" or "removed".
    virtual void sessionChanged(const CameraDevice& camera, const std::string& what,
                                const std::optional<CameraError>& error) = 0;
    virtual void eventReceived(const CameraDevice& camera, const std::vector<std::uint8_t>& eventContainer) = 0;
    virtual void exchangeCompleted(const CameraDevice& camera, const PtpExchange& exchange) = 0;
};

} // namespace lumeport::probe
