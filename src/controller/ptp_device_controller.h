#pragma once

#include "camera/camera_strategy.h"
#include "camera/camera_strategy_factory.h"
#include "camera/ptp_request_delegate.h"
#include "controller/device_controller.h"
#include "ptp/ptp_camera_connection_manager.h"
#include "ptp/ptp_client.h"

#include <memory>
#include <mutex>

namespace lumeport {

// The hub of the camera side. Towards the stream manager it is the
// DeviceController; towards the connection manager its delegate (session
// ready, session gone, events); towards the current strategy the place
// where live-view commands go out to the camera's PTP client.
//
// The current strategy and the PTP client are replaced on the camera
// callback thread while the stream thread and the serial queue read them,
// so both sit behind one mutex (with the live-frame handler). It is held
// only to copy or swap the pointers, never while calling out.
class PTPDeviceController final : public DeviceController,
                                  public PTPCameraConnectionManagerDelegate,
                                  public PTPRequestDelegate,
                                  public std::enable_shared_from_this<PTPDeviceController> {
public:
    static std::shared_ptr<PTPDeviceController>
    create(std::shared_ptr<PTPCameraConnectionManager> connectionManager,
           std::shared_ptr<const CameraStrategyFactory> strategyFactory = nullptr);

    // DeviceController
    PixelBufferRef pixelBuffer() const override;
    bool hasConnected() const override;
    void streamResume() override;
    void streamSuspend() override;
    void execute() override;
    CameraStatus cameraStatus(const PixelBufferRef& shown) const override;
    void setLiveFrameHandler(LiveFrameHandler handler) override;

    // PTPCameraConnectionManagerDelegate
    void connect(const std::shared_ptr<CameraDevice>& camera) override;
    void disconnect() override;
    void didReceivePTPEvent(const PTPEvent& event) override;

    // PTPRequestDelegate
    void ptpRequest(PTPCommandPtr command, PTPRequestCompletion completion) override;
    void liveFrameArrived(PixelSize pictureSize) override;

    std::shared_ptr<CameraStrategy> cameraContext() const;
    std::shared_ptr<PTPClient> ptpClient() const;

private:
    PTPDeviceController(std::shared_ptr<PTPCameraConnectionManager> connectionManager,
                        std::shared_ptr<const CameraStrategyFactory> strategyFactory);

    void didReceiveDeviceInfo(const std::optional<PTPOperationResponse>& response, const PTPReceiveDataPtr& data);
    void replaceCameraContext(std::shared_ptr<CameraStrategy> strategy);

    const std::shared_ptr<PTPCameraConnectionManager> connectionManager_;
    const std::shared_ptr<const CameraStrategyFactory> strategyFactory_;

    mutable std::mutex mutex_;
    std::shared_ptr<CameraStrategy> cameraContext_;
    std::shared_ptr<PTPClient> ptpClient_;
    std::shared_ptr<const LiveFrameHandler> liveFrameHandler_;
};

} // namespace lumeport
