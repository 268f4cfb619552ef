#pragma once

#include "camera_traffic_observer.h"
#include "observed_camera_device.h"
#include "ptp/camera_device.h"

#include <memory>
#include <mutex>
#include <vector>

namespace lumeport::probe {

// A device browser that hands out every camera of the real browser
// wrapped in an ObservedCameraDevice, so that its traffic can be watched.
// A removed camera is reported with the same wrapper it was added with.
class ObservedDeviceBrowser final : public DeviceBrowser,
                                    public DeviceBrowserDelegate,
                                    public std::enable_shared_from_this<ObservedDeviceBrowser> {
public:
    static std::shared_ptr<ObservedDeviceBrowser> create(std::shared_ptr<DeviceBrowser> browser,
                                                         std::shared_ptr<CameraTrafficObserver> observer);

    // DeviceBrowser
    void setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) override;
    void start() override { browser_->start(); }
    void stop() override { browser_->stop(); }

    // DeviceBrowserDelegate (from the real browser)
    void deviceBrowserDidAdd(const std::shared_ptr<CameraDevice>& device, bool moreComing) override;
    void deviceBrowserDidRemove(const std::shared_ptr<CameraDevice>& device, bool moreGoing) override;

private:
    ObservedDeviceBrowser(std::shared_ptr<DeviceBrowser> browser, std::shared_ptr<CameraTrafficObserver> observer);

    const std::shared_ptr<DeviceBrowser> browser_;
    const std::shared_ptr<CameraTrafficObserver> observer_;
    std::mutex mutex_;
    std::weak_ptr<DeviceBrowserDelegate> delegate_;
    // The wrappers of the cameras the real browser reported and did not remove yet.
    std::vector<std::shared_ptr<ObservedCameraDevice>> cameras_;
};

} // namespace lumeport::probe
