/*
 * Passes one command at a time to the camera device and turns each answer into the sender's
 * outcome. The callback holds everything the answer needs and nothing of the client itself.
 */
#include "ptp/ptp_client.h"

namespace lumeport {

PTPClient::PTPClient(std::shared_ptr<CameraDevice> camera) : camera_(std::move(camera)) {}

void PTPClient::sendPTPRequest(PTPCommandPtr command, PTPClientCompletion complete) {
    // Both buffers are taken before the call because the callback's capture moves `command` away,
    // and arguments have no fixed evaluation order.
    ByteBuffer container = command->command();
    std::optional<ByteBuffer> outData = command->optionData();
    camera_->requestSendPTPCommand(std::move(container), std::move(outData),
                                   [command = std::move(command), complete = std::move(complete)](
                                       const ByteBuffer& /*sent*/, const ByteBuffer& inData, const ByteBuffer& response,
                                       const std::optional<CameraError>& error) {
                                       didSendPTPCommand(*command, complete, inData, response, error);
                                   });
}

void PTPClient::didSendPTPCommand(const PTPCommand& command, const PTPClientCompletion& complete,
                                  const ByteBuffer& inData, const ByteBuffer& response,
                                  const std::optional<CameraError>& error) {
    // Without a completion nobody would see the result, so parsing is skipped.
    if (!complete) return;
    std::optional<PTPOperationResponse> parsed = PTPOperationResponse::fromData(response);
    // Parsing is attempted even when `error` is set, so the completion has to cope with a null
    // dataset.
    PTPReceiveDataPtr data = command.parseReceiveData(inData);
    complete(parsed, data, error);
}

} // namespace lumeport
