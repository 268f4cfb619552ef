#include "platform/ptpip/ptpip_device_browser.h"

#include "common/log.h"
#include "platform/camera/transport_camera_device.h"

#include <algorithm>
#include <random>

namespace lumeport {

PtpIpDeviceBrowser::PtpIpDeviceBrowser(std::vector<PtpIpEndpoint> endpoints,
                                       std::shared_ptr<DispatchQueue> callbackQueue, Options options)
    : endpoints_(std::move(endpoints)), callbackQueue_(std::move(callbackQueue)), options_(std::move(options))
{
    std::random_device random;
    for (auto& byte : ourselves_.guid)
        byte = static_cast<std::uint8_t>(random());
    ourselves_.friendlyName = options_.friendlyName;
}

PtpIpDeviceBrowser::~PtpIpDeviceBrowser() { stop(); }

void PtpIpDeviceBrowser::setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void PtpIpDeviceBrowser::start()
{
    std::lock_guard lock(mutex_);
    if (running_ || !threads_.empty())
        return;
    running_ = true;
    for (const PtpIpEndpoint& endpoint : endpoints_)
        threads_.emplace_back([this, endpoint] { watch(endpoint); });
}

void PtpIpDeviceBrowser::stop()
{
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<TransportCameraDevice>> active;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        threads.swap(threads_);
        active = active_;
    }
    wake_.notify_all();
    // Closing the connections ends the threads' waits on their cameras.
    for (const auto& device : active)
        device->markRemoved("browsing stopped");
    for (std::thread& thread : threads)
        thread.join();
}

bool PtpIpDeviceBrowser::waitFor(std::chrono::milliseconds duration, const std::function<bool()>& done)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, duration, [&] { return !running_ || done(); });
    return running_;
}

void PtpIpDeviceBrowser::post(std::function<void(DeviceBrowserDelegate&)> call)
{
    std::weak_ptr<DeviceBrowserDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    callbackQueue_->async([delegate, call = std::move(call)] {
        if (auto target = delegate.lock())
            call(*target);
    });
}

void PtpIpDeviceBrowser::watch(const PtpIpEndpoint& endpoint)
{
    std::string lastFailure;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!running_)
                return;
        }
        std::string why;
        auto transport = PtpIpTransport::connect(endpoint, ourselves_, options_.connectTimeout, why);
        if (!transport) {
            // Say it once per run of equal failures; the endpoint is tried again and again.
            if (why != lastFailure)
                Log::info("PTP/IP camera at " + endpoint.text() + " not reachable: " + why);
            lastFailure = why;
            if (!waitFor(options_.reconnectInterval, [] { return false; }))
                return;
            continue;
        }
        lastFailure.clear();

        CameraIdentity identity;
        identity.name = transport->camera().friendlyName;
        static const char digits[] = "0123456789abcdef";
        std::string guidText;
        for (std::uint8_t byte : transport->camera().guid) {
            guidText += digits[byte >> 4];
            guidText += digits[byte & 0xF];
        }
        identity.serialNumber = guidText;
        identity.locationID = endpoint.locationID();
        identity.description = "PTP/IP camera \"" + transport->camera().friendlyName + "\" at " + endpoint.text();
        auto device = TransportCameraDevice::create(identity, transport, callbackQueue_, options_.transactionTimeout);

        auto lostReason = std::make_shared<std::optional<std::string>>();
        device->start([sync = sync_, lostReason](const std::string& reason) {
            std::lock_guard lock(sync->mutex);
            *lostReason = reason;
            sync->wake.notify_all();
        });
        {
            std::lock_guard lock(mutex_);
            if (!running_) {
                device->markRemoved("browsing stopped");
                return;
            }
            active_.push_back(device);
        }
        Log::info("PTP/IP camera connected: " + identity.description);
        post([device](DeviceBrowserDelegate& delegate) { delegate.deviceBrowserDidAdd(device, false); });

        const bool stillRunning = waitFor(std::chrono::hours(24 * 365), [&] { return lostReason->has_value(); });
        std::string reason;
        {
            std::lock_guard lock(mutex_);
            reason = lostReason->value_or("browsing stopped");
            active_.erase(std::remove(active_.begin(), active_.end(), device), active_.end());
        }
        Log::info("PTP/IP camera gone: " + identity.description + ": " + reason);
        device->markRemoved(reason);
        post([device](DeviceBrowserDelegate& delegate) { delegate.deviceBrowserDidRemove(device, false); });
        device.reset();
        transport.reset();
        if (!stillRunning || !waitFor(options_.reconnectInterval, [] { return false; }))
            return;
    }
}

} // namespace lumeport
