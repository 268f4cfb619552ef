/*
 * Sits between a camera device and its delegate and reports the traffic to an observer. Commands
 * go down to the wrapped device with their completion wrapped, while session changes and events
 * come up from it through the delegate callbacks. Those are told to the observer first and then
 * handed to the current delegate. The delegate is the one member that changes after construction,
 * and the mutex guards it alone. Instances come from create(), which also hooks the wrapper up as
 * the wrapped device's delegate.
 */
#include "observed_camera_device.h"

namespace lumeport::probe {

std::shared_ptr<ObservedCameraDevice> ObservedCameraDevice::create(std::shared_ptr<CameraDevice> device,
                                                                   std::shared_ptr<CameraTrafficObserver> observer) {
    std::shared_ptr<ObservedCameraDevice> observed(new ObservedCameraDevice(std::move(device), std::move(observer)));
    // Has to wait until a shared_ptr owns the object: inside the constructor weak_from_this()
    // would still be empty and no callback would arrive. The reference is weak because the wrapper
    // already owns the device.
    observed->device_->setDelegate(observed->weak_from_this());
    return observed;
}

ObservedCameraDevice::ObservedCameraDevice(std::shared_ptr<CameraDevice> device,
                                           std::shared_ptr<CameraTrafficObserver> observer)
    : device_(std::move(device)), observer_(std::move(observer)) {}

void ObservedCameraDevice::setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Gives the caller a strong reference that lasts through its callback. The lock is released on
// return, so a delegate may call setDelegate() from inside a callback without a deadlock. Null
// when no delegate was set or it is gone; then the observer alone hears of the change.
std::shared_ptr<CameraDeviceDelegate> ObservedCameraDevice::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void ObservedCameraDevice::requestSendPTPCommand(std::vector<std::uint8_t> command,
                                                 std::optional<std::vector<std::uint8_t>> outData,
                                                 PTPCommandCompletion completion) {
    // The completion holds this device weakly: a late answer after the
    // camera side dropped the device still reaches the sender.
    std::weak_ptr<ObservedCameraDevice> weakSelf = weak_from_this();
    // outData is captured as a copy, since the original is moved into the device's request below
    // and the observer still needs it when the answer comes.
    auto wrapped = [weakSelf, outData, completion = std::move(completion)](
                       const std::vector<std::uint8_t>& sent, const std::vector<std::uint8_t>& inData,
                       const std::vector<std::uint8_t>& response, const std::optional<CameraError>& error) {
        // The locked pointer keeps the wrapper, and with it observer_, alive during the report. Of
        // the incoming data the observer gets just the size, not the bytes.
        if (auto self = weakSelf.lock())
            self->observer_->exchangeCompleted(*self, PtpExchange{sent, outData, inData.size(), response, error});
        if (completion) completion(sent, inData, response, error);
    };
    device_->requestSendPTPCommand(std::move(command), std::move(outData), std::move(wrapped));
}

void ObservedCameraDevice::deviceDidOpenSession(const std::shared_ptr<CameraDevice>&,
                                                const std::optional<CameraError>& error) {
    observer_->sessionChanged(*this, "opened", error);
    if (auto target = delegate()) target->deviceDidOpenSession(shared_from_this(), error);
}

void ObservedCameraDevice::deviceDidBecomeReady(const std::shared_ptr<CameraDevice>&) {
    observer_->sessionChanged(*this, "ready", std::nullopt);
    if (auto target = delegate()) target->deviceDidBecomeReady(shared_from_this());
}

void ObservedCameraDevice::deviceDidCloseSession(const std::shared_ptr<CameraDevice>&,
                                                 const std::optional<CameraError>& error) {
    observer_->sessionChanged(*this, "closed", error);
    if (auto target = delegate()) target->deviceDidCloseSession(shared_from_this(), error);
}

void ObservedCameraDevice::cameraDidReceivePTPEvent(const std::shared_ptr<CameraDevice>&,
                                                    const std::vector<std::uint8_t>& eventContainer) {
    observer_->eventReceived(*this, eventContainer);
    if (auto target = delegate()) target->cameraDidReceivePTPEvent(shared_from_this(), eventContainer);
}

void ObservedCameraDevice::deviceDidRemove(const std::shared_ptr<CameraDevice>&) {
    observer_->sessionChanged(*this, "removed", std::nullopt);
    if (auto target = delegate()) target->deviceDidRemove(shared_from_this());
}

} // namespace lumeport::probe
