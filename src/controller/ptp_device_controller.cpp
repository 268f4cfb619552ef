/*
 * Connects the stream side, the camera connection and the strategy that produces the picture. A
 * new session makes connect() create a PTP client and ask for the device information; the reply
 * selects a strategy for the model, which replaces the default one and is then set up. From there
 * execute(), pixelBuffer() and camera events go to the current strategy, whose commands return
 * through ptpRequest(). disconnect() puts the default strategy back. Callbacks capture the
 * controller weakly, so a late reply neither keeps it alive nor reaches a destroyed object.
 */
#include "controller/ptp_device_controller.h"

#include "camera/family_start_live_view_ready.h"
#include "camera/device_info_camera_model.h"
#include "display/status_screen_name.h"
#include "common/log.h"
#include "ptp/device_info.h"
#include "ptp/ptp_commands.h"

#include <utility>

namespace lumeport {

std::shared_ptr<PTPDeviceController>
PTPDeviceController::create(std::shared_ptr<PTPCameraConnectionManager> connectionManager,
                            std::shared_ptr<const CameraStrategyFactory> strategyFactory) {
    // By default the not-connected screen tells when something outside this
    // application holds the camera.
    if (!strategyFactory) {
        // The lookup holds the manager weakly, so a factory that outlives this controller does not
        // keep the connection manager alive; it then reports no holder.
        strategyFactory = std::make_shared<CameraStrategyCreator>(
            [weak = std::weak_ptr<PTPCameraConnectionManager>(connectionManager)]() -> std::optional<std::string> {
                if (auto manager = weak.lock()) return manager->cameraHeldBy();
                return std::nullopt;
            });
    }
    std::shared_ptr<PTPDeviceController> controller(
        new PTPDeviceController(std::move(connectionManager), std::move(strategyFactory)));
    // The delegates are set here rather than in the constructor because weak_from_this() is empty
    // until a shared_ptr owns the controller.
    controller->cameraContext_->setDelegate(controller->weak_from_this());
    controller->connectionManager_->setDelegate(controller->weak_from_this());
    return controller;
}

// The default strategy comes from the member strategyFactory_, as the parameter has been moved
// from by then. This relies on strategyFactory_ being declared before cameraContext_.
PTPDeviceController::PTPDeviceController(std::shared_ptr<PTPCameraConnectionManager> connectionManager,
                                         std::shared_ptr<const CameraStrategyFactory> strategyFactory)
    : connectionManager_(std::move(connectionManager)),
      strategyFactory_(std::move(strategyFactory)),
      cameraContext_(strategyFactory_->createDefault()) {}

std::shared_ptr<CameraStrategy> PTPDeviceController::cameraContext() const {
    std::lock_guard lock(mutex_);
    return cameraContext_;
}

std::shared_ptr<PTPClient> PTPDeviceController::ptpClient() const {
    std::lock_guard lock(mutex_);
    return ptpClient_;
}

void PTPDeviceController::replaceCameraContext(std::shared_ptr<CameraStrategy> strategy) {
    // The delegate is set before the swap, so other threads cannot see a strategy that has nowhere
    // to send its requests.
    strategy->setDelegate(weak_from_this());
    std::shared_ptr<CameraStrategy> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(cameraContext_, std::move(strategy));
    }
    // The previous strategy is released here, outside the lock.
}

PixelBufferRef PTPDeviceController::pixelBuffer() const { return cameraContext()->pixelBuffer(); }

CameraStatus PTPDeviceController::cameraStatus(const PixelBufferRef& shown) const {
    CameraStatus status;
    const auto cameras = connectionManager_->connectedCameras();
    if (!cameras.empty()) {
        // Only the first listed camera is reported, the same one whose session state decides the
        // reason further down.
        const auto& [device, session] = cameras.front();
        status.model = device->name().value_or("");
        status.location = device->description();
        status.session = sessionStateName(session);
    }
    // One state object supplies the name, the picture and the prohibition conditions, so these
    // agree even if the strategy moves on meanwhile.
    const auto state = cameraContext()->liveViewState();
    status.liveViewState = std::string(state->stateName());
    // With no frame sent there is nothing to explain: shownFrame and reason stay empty, while the
    // camera fields and live-view state are still filled in.
    if (!shown) return status;

    const ShownPicture picture = state->shownPicture();
    switch (picture.kind) {
        case ShownPicture::Kind::liveFrames: status.shownFrame = "live camera frames"; return status;
        case ShownPicture::Kind::black:
            status.shownFrame = "black";
            status.reason = std::string(picture.reason);
            return status;
        case ShownPicture::Kind::statusScreen: break;
    }
    status.shownFrame = statusScreenName(picture.screen) + " screen";
    const auto held = connectionManager_->heldByAnotherProgram();
    const auto heldBy = connectionManager_->cameraHeldBy();
    // Only this state carries prohibition conditions; for others the cast gives null and the set
    // stays empty.
    const auto starting = std::dynamic_pointer_cast<FamilyStartLiveViewReady>(state);
    const auto conditions = starting ? starting->prohibitCondition() : LiveViewProhibitionConditionOptions{};
    // The first match wins, from causes outside the application down to the live-view state. For
    // example, with no other holder and a listed camera whose session is "establishing", the
    // reason reads "the camera's session is establishing", and any prohibition conditions are not
    // mentioned.
    if (!held.empty()) {
        status.reason = held;
    } else if (heldBy) {
        status.reason = "the camera is held by " + *heldBy;
    } else if (cameras.empty()) {
        status.reason = "no camera found";
    } else if (status.session != "established") {
        status.reason = "the camera's session is " + status.session;
    } else if (!conditions.isEmpty()) {
        status.reason = std::string(picture.reason) + ": " + prohibitionConditionNames(conditions);
    } else {
        status.reason = std::string(picture.reason) + " (" + status.liveViewState + ")";
    }
    return status;
}

bool PTPDeviceController::hasConnected() const { return connectionManager_->hasConnected(); }

void PTPDeviceController::streamResume() {
    Log::info("stream resumed: opening the camera session if needed");
    connectionManager_->openSessionIfNeeded();
}

void PTPDeviceController::streamSuspend() {
    Log::info("stream suspended: leaving live view and releasing the camera");
    std::weak_ptr<PTPDeviceController> weakSelf = weak_from_this();
    // The session is closed from the completion, not right after the call, so the strategy can
    // still use it while it leaves live view.
    cameraContext()->suspend([weakSelf] {
        if (auto self = weakSelf.lock()) self->connectionManager_->closeSessionIfNeeded();
    });
}

// Without a session each step asks for one again, so a camera that appears later is picked up
// without another streamResume().
void PTPDeviceController::execute() {
    if (hasConnected()) {
        cameraContext()->execute();
    } else {
        connectionManager_->openSessionIfNeeded();
    }
}

void PTPDeviceController::connect(const std::shared_ptr<CameraDevice>& camera) {
    Log::info("camera session ready: " + camera->description());
    auto client = std::make_shared<PTPClient>(camera);
    {
        std::lock_guard lock(mutex_);
        ptpClient_ = client;
    }
    std::weak_ptr<PTPDeviceController> weakSelf = weak_from_this();
    // The request goes through the local client rather than the member, so it is sent without
    // holding mutex_.
    client->sendPTPRequest(std::make_shared<GetDeviceInfo>(),
                           [weakSelf](const std::optional<PTPOperationResponse>& response,
                                      const PTPReceiveDataPtr& data, const std::optional<CameraError>&) {
                               if (auto self = weakSelf.lock()) self->didReceiveDeviceInfo(response, data);
                           });
}

void PTPDeviceController::didReceiveDeviceInfo(const std::optional<PTPOperationResponse>& response,
                                               const PTPReceiveDataPtr& data) {
    // A missing or failed response, unreadable data or an unsupported camera leaves the current
    // strategy in place, so the default one keeps supplying the picture.
    if (!response) return;
    if (response->ptpResponseCode() != PTPResponseCode::PTPResponseCodeOK) return;
    auto deviceInfo = receiveDataAs<DeviceInfo>(data);
    if (!deviceInfo) return;
    if (!deviceInfo->isCorvaneCamera()) return;

    Log::info("DeviceInfo: \n" + deviceInfo->description());
    auto strategy = strategyFactory_->create(cameraModel(*deviceInfo));
    replaceCameraContext(strategy);
    // Setup comes after the swap, so requests and events it sets off already find this strategy as
    // the current one.
    strategy->setup();
}

void PTPDeviceController::disconnect() {
    Log::info("camera session ended: back to the not-connected screen");
    // The strategy is replaced first; the client is then taken out under the lock and released
    // after it, when previous goes out of scope.
    replaceCameraContext(strategyFactory_->createDefault());
    std::shared_ptr<PTPClient> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(ptpClient_, nullptr);
    }
}

void PTPDeviceController::didReceivePTPEvent(const PTPEvent& event) {
    Log::info("PTPEvent: \n" + event.description());
    cameraContext()->ptpEvent(event);
}

void PTPDeviceController::ptpRequest(PTPCommandPtr command, PTPRequestCompletion completion) {
    auto client = ptpClient();
    // With no client the command is dropped and the completion is not called.
    if (!client) return;
    // The wrapper holds only the command and the caller's completion.
    client->sendPTPRequest(command, [command, completion = std::move(completion)](
                                        const std::optional<PTPOperationResponse>& response,
                                        const PTPReceiveDataPtr& data, const std::optional<CameraError>& error) {
        Log::info("Command: " + std::string(command->typeName()) + " \n");
        Log::info("OperationResponse: \n" + (response ? response->description() : std::string()));
        if (completion) completion(response, data, error);
    });
}

void PTPDeviceController::setLiveFrameHandler(LiveFrameHandler handler) {
    // An empty function is stored as a null pointer, so liveFrameArrived() needs only one test.
    auto installed = handler ? std::make_shared<const LiveFrameHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    liveFrameHandler_ = std::move(installed);
}

void PTPDeviceController::liveFrameArrived(PixelSize pictureSize) {
    std::shared_ptr<const LiveFrameHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = liveFrameHandler_;
    }
    // Called outside the lock, so the handler may itself call setLiveFrameHandler(). The local
    // copy keeps it alive, which also means a handler just replaced can still finish one call.
    if (handler) (*handler)(pictureSize);
}

} // namespace lumeport
