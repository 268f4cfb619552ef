/*
 * Keeps a camera connection for each configured network address and tells a delegate when cameras
 * come and go. Every address has a Watch, whose thread connects, announces the device, waits until
 * it is lost or no longer wanted, and tries again after a pause. The configuration and the
 * watches' states are shared under mutex_, and wake_ interrupts the threads' waits. The state
 * observer is called directly on the thread that made the change, the delegate through the
 * callback queue. Threads run only between start() and stop().
 */
#include "platform/ptpip/ptpip_device_browser.h"

#include "common/log.h"
#include "platform/camera/transport_camera_device.h"

#include <algorithm>
#include <random>

namespace lumeport {

struct PtpIpDeviceBrowser::Watch {
    explicit Watch(const PtpIpEndpoint& endpoint) { state.endpoint = endpoint; }

    // All fields are guarded by the browser's mutex; the endpoint in state
    // never changes.
    PtpIpEndpointState state;
    // Taken out of the configuration: its thread ends, releasing its camera.
    bool retired = false;
    // The thread's body has returned; the thread can be joined at once.
    bool finished = false;
    // Set only while the camera is connected and announced or about to be; stop() uses it to close
    // connections from outside the thread.
    std::shared_ptr<TransportCameraDevice> device;
    std::thread thread;
};

namespace {

using Reach = PtpIpEndpointState::Reach;

// A failed attempt as the user sees it: the host turned the connection
// down (TCP reset, or a PTP/IP init failure), or it could not be reached.
Reach reachOfFailure(const std::string& why) {
    // The choice rests on the wording of the failure: "connection refused" gives refused, a text
    // without that word, such as one about a timeout, gives unreachable.
    return why.find("refused") != std::string::npos ? Reach::refused : Reach::unreachable;
}

std::string guidText(const PtpIpGuid& guid) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits with its leading zero, so 0x0A becomes "0a" and different GUIDs
    // cannot give the same text.
    for (std::uint8_t byte : guid) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

} // namespace

PtpIpDeviceBrowser::PtpIpDeviceBrowser(std::vector<PtpIpEndpoint> endpoints,
                                       std::shared_ptr<DispatchQueue> callbackQueue, Options options)
    : callbackQueue_(std::move(callbackQueue)), options_(std::move(options)) {
    std::random_device random;
    // The GUID is drawn once per browser, so every connection it makes presents the same
    // initiator.
    for (auto& byte : ourselves_.guid) byte = static_cast<std::uint8_t>(random());
    ourselves_.friendlyName = options_.friendlyName;
    setEndpoints(endpoints);
}

PtpIpDeviceBrowser::~PtpIpDeviceBrowser() { stop(); }

void PtpIpDeviceBrowser::setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void PtpIpDeviceBrowser::setStateObserver(StateObserver observer) {
    std::lock_guard lock(observerMutex_);
    observer_ = std::move(observer);
}

std::vector<PtpIpEndpointState> PtpIpDeviceBrowser::states() const {
    std::lock_guard lock(mutex_);
    std::vector<PtpIpEndpointState> states;
    for (const auto& watch : watches_) states.push_back(watch->state);
    return states;
}

// Called with mutex_ held. It does nothing while the browser is stopped or the watch has a thread,
// so start() and setEndpoints() can both call it; a watch whose thread stop() took away gets a new
// one.
void PtpIpDeviceBrowser::launch(const std::shared_ptr<Watch>& watch) {
    if (running_ && !watch->thread.joinable()) {
        watch->finished = false;
        watch->thread = std::thread([this, watch] { this->watch(watch); });
    }
}

void PtpIpDeviceBrowser::start() {
    {
        std::lock_guard lock(mutex_);
        if (running_) return;
        running_ = true;
        for (const auto& watch : watches_) launch(watch);
    }
    // publishStates() locks mutex_ itself, so the block above has to end first.
    publishStates();
}

void PtpIpDeviceBrowser::stop() {
    // Threads and devices are collected under the lock but closed and joined outside it, since the
    // threads need mutex_ to finish. The observer may run on a watch thread, so it must not call
    // stop(): that thread would join itself.
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<TransportCameraDevice>> active;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        for (const auto& watch : watches_) {
            if (watch->thread.joinable()) threads.push_back(std::move(watch->thread));
            if (watch->device) active.push_back(watch->device);
        }
        for (const auto& watch : retired_) {
            if (watch->thread.joinable()) threads.push_back(std::move(watch->thread));
        }
        retired_.clear();
    }
    // Ends the pauses between attempts. A thread inside connect() notices the stop only when that
    // call returns, so joining can last up to the connection attempt.
    wake_.notify_all();
    // Closing the connections ends the threads' waits on their cameras.
    for (const auto& device : active) device->markRemoved("browsing stopped");
    for (std::thread& thread : threads) thread.join();
}

void PtpIpDeviceBrowser::setEndpoints(const std::vector<PtpIpEndpoint>& endpoints) {
    joinFinishedWatches();
    {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<Watch>> next;
        for (const PtpIpEndpoint& endpoint : endpoints) {
            const std::string text = endpoint.text();
            const auto same = [&](const std::shared_ptr<Watch>& watch) { return watch->state.endpoint.text() == text; };
            // Addresses are compared by text and the first wins: A, B, A gives two watches, in the
            // order A, B.
            if (std::any_of(next.begin(), next.end(), same)) continue;
            const auto kept = std::find_if(watches_.begin(), watches_.end(), same);
            if (kept != watches_.end()) {
                // A kept address keeps its Watch, and with it the thread and an open camera
                // connection.
                next.push_back(*kept);
                continue;
            }
            auto watch = std::make_shared<Watch>(endpoint);
            Log::info("watching the PTP/IP camera address " + text);
            launch(watch);
            next.push_back(watch);
        }
        for (const auto& watch : watches_) {
            if (std::find(next.begin(), next.end(), watch) != next.end()) continue;
            Log::info("no longer watching the PTP/IP camera address " + watch->state.endpoint.text());
            watch->retired = true;
            // A retired thread may still be releasing its camera, so it is set aside instead of
            // joined here. A later setEndpoints() joins it once finished, or stop() does. A watch
            // that never had a thread is simply dropped.
            if (watch->thread.joinable()) retired_.push_back(watch);
        }
        watches_ = std::move(next);
    }
    wake_.notify_all();
    publishStates();
}

void PtpIpDeviceBrowser::joinFinishedWatches() {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        // Unfinished watches move to the front and stay; the threads of the rest have nothing left
        // to do, so joining them does not hold up the caller.
        auto done = std::stable_partition(retired_.begin(), retired_.end(),
                                          [](const std::shared_ptr<Watch>& watch) { return !watch->finished; });
        for (auto it = done; it != retired_.end(); ++it) finished.push_back(std::move((*it)->thread));
        retired_.erase(done, retired_.end());
    }
    for (std::thread& thread : finished) thread.join();
}

bool PtpIpDeviceBrowser::waitFor(const Watch& watch, std::chrono::milliseconds duration,
                                 const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    // done() runs with mutex_ held and must not lock it. The result tells only whether the watch
    // is still wanted: true after a timeout or when done() holds, false after a stop or
    // retirement, even if done() holds as well.
    wake_.wait_for(lock, duration, [&] { return !running_ || watch.retired || done(); });
    return running_ && !watch.retired;
}

void PtpIpDeviceBrowser::setState(Watch& watch, Reach reach, std::string cameraName, std::string detail) {
    {
        std::lock_guard lock(mutex_);
        PtpIpEndpointState& state = watch.state;
        // An unchanged state is not published again, so repeated equal failures stay quiet. A set
        // inUse counts as a change, because a new state always clears it.
        if (state.reach == reach && state.cameraName == cameraName && state.detail == detail && !state.inUse) return;
        state.inUse = false;
        state.reach = reach;
        state.cameraName = std::move(cameraName);
        state.detail = std::move(detail);
        // A retired watch is no longer in the published list, so there is nothing to announce.
        if (watch.retired) return;
    }
    publishStates();
}

void PtpIpDeviceBrowser::setInUse(Watch& watch, bool inUse) {
    {
        std::lock_guard lock(mutex_);
        if (watch.state.inUse == inUse || watch.retired) return;
        watch.state.inUse = inUse;
    }
    publishStates();
}

void PtpIpDeviceBrowser::publishStates() {
    // Held from the snapshot through the call, so a newer snapshot cannot overtake an older one.
    // The lock order is observerMutex_, then mutex_; callers must not hold mutex_. The observer
    // runs without mutex_ and may therefore call states().
    std::lock_guard order(observerMutex_);
    if (!observer_) return;
    std::vector<PtpIpEndpointState> snapshot;
    {
        // Only a running browser has something to say about its endpoints.
        std::lock_guard lock(mutex_);
        if (!running_) return;
        for (const auto& watch : watches_) snapshot.push_back(watch->state);
    }
    observer_(snapshot);
}

void PtpIpDeviceBrowser::post(std::function<void(DeviceBrowserDelegate&)> call) {
    std::weak_ptr<DeviceBrowserDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    // The delegate is held weakly until the call runs: one destroyed meanwhile is skipped, and one
    // replaced meanwhile still gets the calls posted before.
    callbackQueue_->async([delegate, call = std::move(call)] {
        if (auto target = delegate.lock()) call(*target);
    });
}

void PtpIpDeviceBrowser::watch(const std::shared_ptr<Watch>& watch) {
    const PtpIpEndpoint endpoint = watch->state.endpoint;
    std::string lastFailure;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!running_ || watch->retired) break;
        }
        std::string why;
        // Runs without the lock, as it may block for the whole connect timeout.
        auto transport = PtpIpTransport::connect(endpoint, ourselves_, options_.connectTimeout, why);
        if (!transport) {
            // Say it once per run of equal failures; the endpoint is tried again and again.
            if (why != lastFailure) Log::info("PTP/IP camera at " + endpoint.text() + " not reachable: " + why);
            lastFailure = why;
            setState(*watch, reachOfFailure(why), {}, why);
            if (!waitFor(*watch, options_.reconnectInterval, [] { return false; })) break;
            continue;
        }
        // After a success the next failure is logged even if its text equals the one before.
        lastFailure.clear();

        CameraIdentity identity;
        identity.name = transport->camera().friendlyName;
        identity.serialNumber = guidText(transport->camera().guid);
        identity.locationID = endpoint.locationID();
        identity.description = "PTP/IP camera \"" + transport->camera().friendlyName + "\" at " + endpoint.text();
        auto device = TransportCameraDevice::create(identity, transport, callbackQueue_, options_.transactionTimeout);

        // The browser outlives the call: markRemoved() and release() end
        // the calls before this thread goes on.
        device->setSessionObserver([this, watch](bool open) { setInUse(*watch, open); });
        auto lostReason = std::make_shared<std::optional<std::string>>();
        // The callback takes copies and not the browser or the loop's variables. It is set before
        // the device is announced, so an early loss is recorded and ends the wait below at once.
        device->start([sync = sync_, lostReason](const std::string& reason) {
            std::lock_guard lock(sync->mutex);
            *lostReason = reason;
            sync->wake.notify_all();
        });
        bool wanted = false;
        {
            // stop() or setEndpoints() may have run during connect(), when there was no device for
            // stop() to close. Checking and storing under one lock leaves two cases: this thread
            // closes the device, or stop() finds it.
            std::lock_guard lock(mutex_);
            wanted = running_ && !watch->retired;
            if (wanted) watch->device = device;
        }
        if (!wanted) {
            // Outside the lock: closing may wait for the transport's threads.
            device->markRemoved("browsing stopped");
            // The device was not announced yet, so no removal is posted either.
            break;
        }
        setState(*watch, Reach::connected, transport->camera().friendlyName, {});
        Log::info("PTP/IP camera connected: " + identity.description);
        // From here the path leads through the removal below without a branch out, so each
        // addition is followed by one removal. The posted call holds the device until it has run.
        post([device](DeviceBrowserDelegate& delegate) { delegate.deviceBrowserDidAdd(device, false); });

        const bool stillWatched =
            waitFor(*watch, std::chrono::hours(24 * 365), [&] { return lostReason->has_value(); });
        std::string reason;
        bool release = false;
        {
            std::lock_guard lock(mutex_);
            // Only an address taken out while its camera is still connected is released; a lost
            // camera or a stopped browser gets markRemoved(). A recorded loss reason goes before
            // both default texts.
            release = running_ && watch->retired && !lostReason->has_value();
            reason = lostReason->value_or(release ? "the address was removed" : "browsing stopped");
            // Cleared under the lock because stop() reads it from another thread.
            watch->device.reset();
        }
        Log::info("PTP/IP camera gone: " + identity.description + ": " + reason);
        if (release)
            device->release(reason, options_.transactionTimeout);
        else
            device->markRemoved(reason);
        post([device](DeviceBrowserDelegate& delegate) { delegate.deviceBrowserDidRemove(device, false); });
        // Drops this thread's references to the old connection before a new one is tried.
        device.reset();
        transport.reset();
        if (!stillWatched) break;
        // Only a lost camera gets here: its address shows as connecting, with the reason, during
        // the pause before the next attempt.
        setState(*watch, Reach::connecting, {}, reason);
        if (!waitFor(*watch, options_.reconnectInterval, [] { return false; })) break;
    }
    std::lock_guard lock(mutex_);
    // The thread's last act, on every way out of the loop; joinFinishedWatches() relies on it to
    // join without waiting.
    watch->finished = true;
}

} // namespace lumeport
