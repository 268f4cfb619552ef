#pragma once

#include "display/pixel_buffer.h"
#include "ptp/camera_device.h"
#include "ptp/ptp_command.h"
#include "ptp/ptp_operation_response.h"
#include "ptp/ptp_receive_data.h"

#include <functional>
#include <optional>

namespace lumeport {

// What a camera command came back with: the response (absent when the
// camera's answer could not be read), the parsed data-in phase (absent when
// the command has none or the bytes were rejected) and the platform error,
// which the camera side passes on and never examines.
using PTPRequestCompletion = std::function<void(std::optional<PTPOperationResponse> response, PTPReceiveDataPtr data,
                                                std::optional<CameraError> error)>;

// Where live-view states send their commands: the strategy, and behind it
// the device controller. Always held weakly by whoever sends through it.
class PTPRequestDelegate {
public:
    virtual ~PTPRequestDelegate() = default;

    // Sends one command. The completion is called at most once, later, on the
    // camera callback thread; it may also never be called (no camera client,
    // or nobody to pass the command on to).
    virtual void ptpRequest(PTPCommandPtr command, PTPRequestCompletion completion) = 0;
    // A frame answer brought a new live-view picture of that size (camera
    // callback thread): whoever shows the frames may draw it before it is
    // asked for.
    virtual void liveFrameArrived(PixelSize pictureSize) { (void)pictureSize; }
};

} // namespace lumeport
