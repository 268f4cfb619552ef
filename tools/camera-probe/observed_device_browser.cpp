/*
 * Turns the real browser's reports about devices into reports about their wrappers. An added
 * device gets a wrapper that is kept in cameras_, and a removal finds it again through the device
 * it holds. The mutex guards cameras_ and the delegate; observer and delegate are called after it
 * is released, the observer first.
 */
#include "observed_device_browser.h"

#include <algorithm>

namespace lumeport::probe {

std::shared_ptr<ObservedDeviceBrowser> ObservedDeviceBrowser::create(std::shared_ptr<DeviceBrowser> browser,
                                                                     std::shared_ptr<CameraTrafficObserver> observer) {
    std::shared_ptr<ObservedDeviceBrowser> observed(new ObservedDeviceBrowser(std::move(browser), std::move(observer)));
    observed->browser_->setDelegate(observed->weak_from_this());
    return observed;
}

ObservedDeviceBrowser::ObservedDeviceBrowser(std::shared_ptr<DeviceBrowser> browser,
                                             std::shared_ptr<CameraTrafficObserver> observer)
    : browser_(std::move(browser)), observer_(std::move(observer)) {}

void ObservedDeviceBrowser::setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void ObservedDeviceBrowser::deviceBrowserDidAdd(const std::shared_ptr<CameraDevice>& device, bool moreComing) {
    auto observed = ObservedCameraDevice::create(device, observer_);
    std::shared_ptr<DeviceBrowserDelegate> target;
    {
        // The wrapper is listed before anyone is told of it, so a removal that comes in during the
        // calls below already finds it.
        std::lock_guard lock(mutex_);
        cameras_.push_back(observed);
        target = delegate_.lock();
    }
    observer_->cameraAdded(*observed);
    if (target) target->deviceBrowserDidAdd(observed, moreComing);
}

void ObservedDeviceBrowser::deviceBrowserDidRemove(const std::shared_ptr<CameraDevice>& device, bool moreGoing) {
    std::shared_ptr<ObservedCameraDevice> observed;
    std::shared_ptr<DeviceBrowserDelegate> target;
    {
        std::lock_guard lock(mutex_);
        // Compares pointers: the real browser has to report the removal with the same device
        // object it added.
        auto found = std::find_if(cameras_.begin(), cameras_.end(),
                                  [&](const auto& camera) { return camera->observedDevice() == device; });
        // A device that is not listed, such as one removed a moment ago, is passed over without
        // telling observer or delegate.
        if (found == cameras_.end()) return;
        // Copied before the erase, which drops the list's own reference, so that the wrapper lives
        // through the calls below.
        observed = *found;
        cameras_.erase(found);
        target = delegate_.lock();
    }
    observer_->cameraRemoved(*observed);
    if (target) target->deviceBrowserDidRemove(observed, moreGoing);
}

} // namespace lumeport::probe
