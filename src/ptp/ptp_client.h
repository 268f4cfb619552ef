#pragma once

#include "ptp/camera_device.h"
#include "ptp/ptp_command.h"
#include "ptp/ptp_operation_response.h"
#include "ptp/ptp_receive_data.h"

#include <functional>
#include <memory>
#include <optional>

namespace lumeport {

// The outcome of one command: the response (absent when the camera gave
// none or its container was malformed), the parsed dataset (nullptr when
// there is none) and the platform error as received.
using PTPClientCompletion = std::function<void(const std::optional<PTPOperationResponse>& response,
                                               const PTPReceiveDataPtr& data, const std::optional<CameraError>& error)>;

// Sends PTP commands to one camera and hands each outcome to the sender.
//
// Every command keeps its own completion: the camera device answers the
// commands one at a time in the order they were sent, and each answer is
// parsed by the command it belongs to and delivered to that command's
// completion. Sending a second command before the first has completed is
// therefore safe; neither completion is lost or given the other's answer.
// Completions run on the camera callback thread, also when the client was
// dropped in the meantime (senders capture their targets weakly).
class PTPClient {
public:
    explicit PTPClient(std::shared_ptr<CameraDevice> camera);
    PTPClient(const PTPClient&) = delete;
    PTPClient& operator=(const PTPClient&) = delete;

    // Sends the command's container and data-out bytes and returns at once.
    void sendPTPRequest(PTPCommandPtr command, PTPClientCompletion complete);

    const std::shared_ptr<CameraDevice>& camera() const { return camera_; }

private:
    // Turns the platform's answer to one command into the sender's outcome.
    static void didSendPTPCommand(const PTPCommand& command, const PTPClientCompletion& complete,
                                  const ByteBuffer& inData, const ByteBuffer& response,
                                  const std::optional<CameraError>& error);

    const std::shared_ptr<CameraDevice> camera_;
};

} // namespace lumeport
