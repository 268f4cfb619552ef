#pragma once

#include "common/dispatch_queue.h"
#include "platform/ptpip/ptpip_endpoint.h"
#include "platform/ptpip/ptpip_transport.h"
#include "ptp/camera_device.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumeport {

class TransportCameraDevice;

// Finds network cameras at configured PTP/IP endpoints. Each endpoint has
// a thread that connects, reports the camera added, waits until the
// connection drops, reports it removed, and tries again every few seconds
// for as long as the browser runs.
class PtpIpDeviceBrowser final : public DeviceBrowser {
public:
    struct Options {
        std::chrono::milliseconds reconnectInterval{3000};
        std::chrono::milliseconds connectTimeout{5000};
        std::chrono::milliseconds transactionTimeout{10000};
        std::string friendlyName = "Corvane Lumeport";
    };

    PtpIpDeviceBrowser(std::vector<PtpIpEndpoint> endpoints, std::shared_ptr<DispatchQueue> callbackQueue,
                       Options options);
    ~PtpIpDeviceBrowser() override;

    void setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) override;
    void start() override;
    void stop() override;

private:
    void watch(const PtpIpEndpoint& endpoint);
    // Waits until stopping or the predicate holds; false when stopping.
    bool waitFor(std::chrono::milliseconds duration, const std::function<bool()>& done);
    void post(std::function<void(DeviceBrowserDelegate&)> call);

    const std::vector<PtpIpEndpoint> endpoints_;
    const std::shared_ptr<DispatchQueue> callbackQueue_;
    const Options options_;
    PtpIpTransport::Identity ourselves_;

    // The lock and wake-up shared with the cameras' loss callbacks, which
    // may fire on a camera's thread while the browser is going away.
    struct Sync {
        std::mutex mutex;
        std::condition_variable wake;
    };
    const std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
    std::mutex& mutex_ = sync_->mutex;
    std::condition_variable& wake_ = sync_->wake;
    bool running_ = false;
    std::weak_ptr<DeviceBrowserDelegate> delegate_;
    std::vector<std::shared_ptr<TransportCameraDevice>> active_;
    std::vector<std::thread> threads_;
};

} // namespace lumeport
