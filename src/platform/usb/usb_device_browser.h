#pragma once

#include "common/dispatch_queue.h"
#include "ptp/camera_device.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

struct libusb_context;

namespace lumeport {

class TransportCameraDevice;

// Finds PTP cameras on USB (interfaces of class 6, subclass 1, protocol
// 1). It rescans at once on a hotplug notice where libusb offers hotplug,
// and every second otherwise; a camera whose transfers broke is reported
// removed and found again on the next scan.
class UsbDeviceBrowser final : public DeviceBrowser {
public:
    struct Options {
        std::chrono::milliseconds transactionTimeout{10000};
    };

    UsbDeviceBrowser(std::shared_ptr<DispatchQueue> callbackQueue, Options options);
    ~UsbDeviceBrowser() override;

    void setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) override;
    void start() override;
    void stop() override;

private:
    struct Known {
        std::shared_ptr<TransportCameraDevice> device;
    };

    void scanLoop();
    void eventLoop();
    void scan();
    void post(std::function<void(DeviceBrowserDelegate&)> call);
    void wakeScan();

    const std::shared_ptr<DispatchQueue> callbackQueue_;
    const Options options_;

    // The lock, wake-up and lost cameras shared with the cameras' loss
    // callbacks, which may fire on a camera's thread while the browser is
    // going away.
    struct Sync {
        std::mutex mutex;
        std::condition_variable wake;
        bool scanRequested = false;
        std::set<std::uint32_t> lostLocations;
    };
    const std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
    std::mutex& mutex_ = sync_->mutex;
    std::condition_variable& wake_ = sync_->wake;
    bool& scanRequested_ = sync_->scanRequested;
    bool running_ = false;
    std::weak_ptr<DeviceBrowserDelegate> delegate_;
    // Shared with every open camera, which may outlive the browser.
    std::shared_ptr<libusb_context> context_;
    bool hotplug_ = false;
    int hotplugHandle_ = 0;
    // Cameras by location.
    std::map<std::uint32_t, Known> known_;
    // Locations whose device could not be opened; said once, not every scan.
    std::set<std::uint32_t> unopenable_;
    std::thread scanThread_;
    std::thread eventThread_;

    friend struct UsbHotplugTrampoline;
};

} // namespace lumeport
