#pragma once

#include "camera_traffic_observer.h"
#include "ptp/camera_device.h"

#include <memory>
#include <mutex>

namespace lumeport::probe {

// A camera device that passes everything on to the real one and tells an
// observer about each session change, event and command exchange.
//
// It stands in for the real device towards the camera side: the delegate
// callbacks of the real device are handed on with this object as the
// device, since the connection manager recognises its cameras by identity.
class ObservedCameraDevice final : public CameraDevice,
                                   public CameraDeviceDelegate,
                                   public std::enable_shared_from_this<ObservedCameraDevice> {
public:
    static std::shared_ptr<ObservedCameraDevice> create(std::shared_ptr<CameraDevice> device,
                                                        std::shared_ptr<CameraTrafficObserver> observer);

    const std::shared_ptr<CameraDevice>& observedDevice() const { return device_; }

    // CameraDevice
    std::optional<std::string> name() const override { return device_->name(); }
    std::uint32_t capabilities() const override { return device_->capabilities(); }
    std::string description() const override { return device_->description(); }
    std::optional<std::string> serialNumberString() const override { return device_->serialNumberString(); }
    std::uint32_t usbLocationID() const override { return device_->usbLocationID(); }
    void setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate) override;
    void requestOpenSession() override { device_->requestOpenSession(); }
    void requestCloseSession() override { device_->requestCloseSession(); }
    void requestSendPTPCommand(std::vector<std::uint8_t> command, std::optional<std::vector<std::uint8_t>> outData,
                               PTPCommandCompletion completion) override;

    // CameraDeviceDelegate (from the real device)
    void deviceDidOpenSession(const std::shared_ptr<CameraDevice>& device,
                              const std::optional<CameraError>& error) override;
    void deviceDidBecomeReady(const std::shared_ptr<CameraDevice>& device) override;
    void deviceDidCloseSession(const std::shared_ptr<CameraDevice>& device,
                               const std::optional<CameraError>& error) override;
    void cameraDidReceivePTPEvent(const std::shared_ptr<CameraDevice>& device,
                                  const std::vector<std::uint8_t>& eventContainer) override;
    void deviceDidRemove(const std::shared_ptr<CameraDevice>& device) override;

private:
    ObservedCameraDevice(std::shared_ptr<CameraDevice> device, std::shared_ptr<CameraTrafficObserver> observer);
    std::shared_ptr<CameraDeviceDelegate> delegate() const;

    const std::shared_ptr<CameraDevice> device_;
    const std::shared_ptr<CameraTrafficObserver> observer_;
    mutable std::mutex mutex_;
    std::weak_ptr<CameraDeviceDelegate> delegate_;
};

} // namespace lumeport::probe
