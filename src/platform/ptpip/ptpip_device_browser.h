#pragma once

#include "common/dispatch_queue.h"
#include "platform/ptpip/ptpip_endpoint.h"
#include "platform/ptpip/ptpip_transport.h"
#include "ptp/camera_device.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumeport {

class TransportCameraDevice;

// What the browser last saw at one endpoint.
struct PtpIpEndpointState {
    enum class Reach {
        connecting,  // no answer yet since the endpoint was added or its camera left
        connected,   // the camera answered and is listed
        refused,     // the host answered but turned the connection down
        unreachable, // no answer: no such host, no route, or no reply in time
    };

    PtpIpEndpoint endpoint;
    Reach reach = Reach::connecting;
    // The camera's name while connected.
    std::string cameraName;
    // While connected: its PTP session is open, it is the camera in use.
    bool inUse = false;
    // Why the last attempt failed, for refused and unreachable.
    std::string detail;
};

// Finds network cameras at PTP/IP endpoints. Each endpoint has a thread
// that connects, reports the camera added, waits until the connection
// drops, reports it removed, and tries again every few seconds for as long
// as the browser runs and the endpoint is configured.
//
// The endpoints can be changed while browsing: a new one is tried at once;
// a removed one stops being tried, and its camera, if connected, has its
// session closed with CloseSession before it is reported removed.
class PtpIpDeviceBrowser final : public DeviceBrowser {
public:
    struct Options {
        std::chrono::milliseconds reconnectInterval{3000};
        std::chrono::milliseconds connectTimeout{5000};
        std::chrono::milliseconds transactionTimeout{10000};
        std::string friendlyName = "Corvane Lumeport";
    };
    // Receives the state of every configured endpoint, in their order,
    // after any of them changed while the browser runs (and when it
    // starts); called on the browser's threads or the caller's.
    using StateObserver = std::function<void(const std::vector<PtpIpEndpointState>&)>;

    PtpIpDeviceBrowser(std::vector<PtpIpEndpoint> endpoints, std::shared_ptr<DispatchQueue> callbackQueue,
                       Options options);
    ~PtpIpDeviceBrowser() override;

    void setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) override;
    void start() override;
    void stop() override;

    // Replaces the endpoints; equal endpoints (same text()) keep their
    // connection. Duplicates count once.
    void setEndpoints(const std::vector<PtpIpEndpoint>& endpoints);
    void setStateObserver(StateObserver observer);
    std::vector<PtpIpEndpointState> states() const;
    // Gives the observer the current states again (while running).
    void reportStates() { publishStates(); }

private:
    struct Watch;

    void watch(const std::shared_ptr<Watch>& watch);
    void launch(const std::shared_ptr<Watch>& watch);
    // Waits until browsing stops, the watch is retired or the predicate
    // holds; false when browsing stopped or the watch was retired.
    bool waitFor(const Watch& watch, std::chrono::milliseconds duration, const std::function<bool()>& done);
    void setState(Watch& watch, PtpIpEndpointState::Reach reach, std::string cameraName, std::string detail);
    void setInUse(Watch& watch, bool inUse);
    void publishStates();
    void post(std::function<void(DeviceBrowserDelegate&)> call);
    void joinFinishedWatches();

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
    // The configured endpoints in order, and those taken out whose threads
    // have not been joined yet.
    std::vector<std::shared_ptr<Watch>> watches_;
    std::vector<std::shared_ptr<Watch>> retired_;

    // Serialises the observer calls so that states arrive in order.
    std::mutex observerMutex_;
    StateObserver observer_;
};

} // namespace lumeport
