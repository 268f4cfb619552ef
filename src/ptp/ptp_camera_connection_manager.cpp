/*
 * Keeps the list of cameras that the browsers report and runs a session with the first one only.
 * deviceBrowserDidAdd() filters and appends, openSessionIfNeeded() moves the first entry from
 * closed to establishing, and deviceDidBecomeReady() moves it to established and tells the
 * delegate. A failed opening, or the end of a session, puts it back to closed, so
 * openSessionIfNeeded() has to be called repeatedly for retries to happen. mutex_ guards the list
 * and the delegate; delegate calls and session requests are made after it is released, so that
 * they may call back into the manager.
 */
#include "ptp/ptp_camera_connection_manager.h"

#include "common/log.h"

namespace lumeport {

// Without a default label, a compiler can warn when a new state has no case; the "?" covers values
// outside the enumeration.
const char* sessionStateName(SessionState state)
{
    switch (state) {
    case SessionState::established:
        return "established";
    case SessionState::establishing:
        return "establishing";
    case SessionState::closed:
        return "closed";
    }
    return "?";
}

namespace {

// Log text for a device, which must not be null; a device without a name gets a placeholder.
std::string nameText(const std::shared_ptr<CameraDevice>& device)
{
    return device->name().value_or("(no name)");
}

} // namespace

// Browsers are started here and not in the constructor because weak_from_this() yields an empty
// pointer until a shared_ptr owns the object. The delegate is set before start(), so that a camera
// reported at once is not lost.
std::shared_ptr<PTPCameraConnectionManager> PTPCameraConnectionManager::create(
    std::vector<std::shared_ptr<DeviceBrowser>> browsers, std::shared_ptr<RunningApplications> runningApplications)
{
    std::shared_ptr<PTPCameraConnectionManager> manager(
        new PTPCameraConnectionManager(std::move(browsers), std::move(runningApplications)));
    for (const auto& browser : manager->browsers_) {
        browser->setDelegate(manager->weak_from_this());
        browser->start();
    }
    return manager;
}

PTPCameraConnectionManager::PTPCameraConnectionManager(std::vector<std::shared_ptr<DeviceBrowser>> browsers,
                                                       std::shared_ptr<RunningApplications> runningApplications)
    : browsers_(std::move(browsers)), runningApplications_(std::move(runningApplications))
{
}

// Stops every browser that create() started.
PTPCameraConnectionManager::~PTPCameraConnectionManager()
{
    for (const auto& browser : browsers_)
        browser->stop();
}

void PTPCameraConnectionManager::setDelegate(std::weak_ptr<PTPCameraConnectionManagerDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Turns the weak reference into a shared one, which keeps the delegate alive during the caller's
// call; null when none is set or it is gone. It takes mutex_ itself, so callers must have released
// the lock first.
std::shared_ptr<PTPCameraConnectionManagerDelegate> PTPCameraConnectionManager::lockedDelegate() const
{
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

// Looks at the first camera alone; one that is still establishing does not count.
bool PTPCameraConnectionManager::hasConnected() const
{
    std::lock_guard lock(mutex_);
    return !connectedCameras_.empty() && connectedCameras_.front().sessionState == SessionState::established;
}

// Returns a copy taken under the lock, so the caller can walk it while cameras come and go; the
// states in it may be outdated by then.
std::vector<std::pair<std::shared_ptr<CameraDevice>, SessionState>> PTPCameraConnectionManager::connectedCameras() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::shared_ptr<CameraDevice>, SessionState>> list;
    for (const auto& entry : connectedCameras_)
        list.emplace_back(entry.cameraDevice, entry.sessionState);
    return list;
}

// A cheap test on the start of the name, case-sensitive: "Y100" passes and "y100" does not. A
// device without a name is turned down.
bool PTPCameraConnectionManager::maybeCorvaneCamera(const std::optional<std::string>& deviceName)
{
    if (!deviceName)
        return false;
    const std::string& name = *deviceName;
    return name.starts_with("U") || name.starts_with("Y") || name.starts_with("CORVANE");
}

bool PTPCameraConnectionManager::isLaunchHalcyraAndFerrowick() const
{
    return runningMakerCameraApplication().has_value();
}

// Returns the first running application whose name matches one of the two exactly. Without a
// source of running applications the answer is none, so openSessionIfNeeded() is then not held
// back.
std::optional<RunningApplication> PTPCameraConnectionManager::runningMakerCameraApplication() const
{
    if (!runningApplications_)
        return std::nullopt;
    for (const RunningApplication& application : runningApplications_->runningApplications()) {
        if (application.localizedName &&
            (*application.localizedName == "Halcyra Studio" || *application.localizedName == "Ferrowick Suite"))
            return application;
    }
    return std::nullopt;
}

// Names who keeps the first camera from opening, or nothing if there is no camera or its session
// is established. The maker's application takes precedence over the flag from the last failed
// opening. Both answers are remembered values: the first dates from the last check in
// openSessionIfNeeded(), not from this call.
std::optional<std::string> PTPCameraConnectionManager::cameraHeldBy() const
{
    std::lock_guard lock(mutex_);
    if (connectedCameras_.empty() || connectedCameras_.front().sessionState == SessionState::established)
        return std::nullopt;
    if (makersApplicationRunning_)
        return std::string("another camera application of the maker");
    if (connectedCameras_.front().heldByAnotherProcess)
        return std::string("another process");
    return std::nullopt;
}

bool PTPCameraConnectionManager::isFirstCameraHeldByAnotherProcess() const
{
    std::lock_guard lock(mutex_);
    return !connectedCameras_.empty() && connectedCameras_.front().heldByAnotherProcess;
}

// Reads the list without locking, so the caller must hold mutex_, as the add and remove handlers
// do. A camera without a serial number leaves an empty place: with "12" and one unknown the text
// is "objects: [12,]".
std::string PTPCameraConnectionManager::serialNumbersText() const
{
    std::string text = "objects: [";
    for (std::size_t i = 0; i < connectedCameras_.size(); ++i) {
        if (i > 0)
            text += ",";
        text += connectedCameras_[i].cameraDevice->serialNumberString().value_or("");
    }
    return text + "]";
}

// Meant to be called again and again: it does nothing unless the first camera is closed and its
// retry time has come. The work is split into short locked sections, because the running
// applications are read without the lock, and the state is checked again afterwards.
void PTPCameraConnectionManager::openSessionIfNeeded()
{
    std::shared_ptr<CameraDevice> first;
    {
        std::lock_guard lock(mutex_);
        if (connectedCameras_.empty() || connectedCameras_.front().sessionState != SessionState::closed ||
            std::chrono::steady_clock::now() < connectedCameras_.front().nextOpening)
            return;
        first = connectedCameras_.front().cameraDevice;
    }
    const auto holder = runningMakerCameraApplication();
    {
        std::lock_guard lock(mutex_);
        // Kept for cameraHeldBy(), which reports it without asking for the running applications
        // again.
        makersApplicationRunning_ = holder.has_value();
    }
    if (holder) {
        heldByAnotherProgram_.raise("the camera is held by another program: " + holder->localizedName.value_or("?") +
                                    " (pid " + std::to_string(holder->processIdentifier) +
                                    "); live view starts once it ends");
        // The state stays closed and no failure is counted, so the next call checks again without
        // a longer wait.
        return;
    }
    heldByAnotherProgram_.clear("the other camera program has ended: opening the camera");
    {
        // The list may have changed while the applications were read.
        std::lock_guard lock(mutex_);
        if (connectedCameras_.empty() || connectedCameras_.front().cameraDevice != first ||
            connectedCameras_.front().sessionState != SessionState::closed)
            return;
        // Set before the request goes out: it keeps a second call from opening the same camera
        // twice, and deviceDidOpenSession() schedules a retry only for an entry in this state.
        connectedCameras_.front().sessionState = SessionState::establishing;
    }
    // The delegate must be in place before the request, since the outcome arrives through its
    // callbacks.
    first->setDelegate(weak_from_this());
    first->requestOpenSession();
    Log::info("PTPCameraConnectionManager requestOpenSession, " + nameText(first));
}


// The function is called with mutex_ held, so it must not call back into the manager, and it must
// not be empty, since calling an empty std::function throws. Its argument is the number of failed
// openings, the latest included.
void PTPCameraConnectionManager::setSessionRetryDelay(std::function<std::chrono::milliseconds(int)> delay)
{
    std::lock_guard lock(mutex_);
    retryDelay_ = std::move(delay);
}

// Waits 250 ms after each of the first four failures, then doubles: 500 for the fifth, 1000, 2000
// and 4000 for the eighth. From the ninth on, 250 * 32 = 8000 is cut to 5000. Capping the shift at
// 5 keeps the product from overflowing however long the failures go on.
std::chrono::milliseconds sessionRetryDelay(int failedOpenings)
{
    using std::chrono::milliseconds;
    if (failedOpenings <= 4)
        return milliseconds(250);
    return std::min(milliseconds(250 * (1 << std::min(failedOpenings - 4, 5))), milliseconds(5000));
}

// Also asks for closing while the session is still establishing. The state is left alone here;
// deviceDidCloseSession() sets it to closed once the device reports back.
void PTPCameraConnectionManager::closeSessionIfNeeded()
{
    std::shared_ptr<CameraDevice> first;
    {
        std::lock_guard lock(mutex_);
        if (connectedCameras_.empty() || connectedCameras_.front().sessionState == SessionState::closed)
            return;
        first = connectedCameras_.front().cameraDevice;
    }
    first->requestCloseSession();
    Log::info("PTPCameraConnectionManager requestCloseSession, " + nameText(first));
}

// A device enters the list only if it accepts PTP commands, its name fits and its USB location is
// not listed yet. Adding it opens nothing; that is left to openSessionIfNeeded().
void PTPCameraConnectionManager::deviceBrowserDidAdd(const std::shared_ptr<CameraDevice>& device, bool)
{
    Log::info("PTPCameraConnectionManager didAdd, " + nameText(device));
    if (!(device->capabilities() & CameraCapability::CanAcceptPTPCommands))
        return;
    if (!maybeCorvaneCamera(device->name()))
        return;
    Log::info("PTPCameraConnectionManager candidate, " + device->description());
    std::string line;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : connectedCameras_) {
            // Compares locations and not objects, so a camera reported twice through different
            // objects is listed once.
            if (entry.cameraDevice->usbLocationID() == device->usbLocationID())
                return;
        }
        connectedCameras_.emplace_back(device);
        // Built under the same lock as the change, so the text shows the list just as this
        // addition left it; it is logged after the lock is released.
        line = "PTPCameraConnectionManager appendObject, " + serialNumbersText();
    }
    Log::info(line);
}

void PTPCameraConnectionManager::deviceBrowserDidRemove(const std::shared_ptr<CameraDevice>& device, bool)
{
    Log::info("PTPCameraConnectionManager didRemove, " + nameText(device));
    struct Removal {
        bool disconnect;
        std::string line;
    };
    // Collects what has to be done, so that the delegate is called after the lock is released;
    // lockedDelegate() takes the same mutex.
    std::vector<Removal> removals;
    {
        std::lock_guard lock(mutex_);
        // Walks backwards so that erasing an entry does not shift those still to be visited. The
        // decrement inside the condition keeps the unsigned index from wrapping: with two entries,
        // i takes the values 1 and 0.
        for (std::size_t i = connectedCameras_.size(); i-- > 0;) {
            if (connectedCameras_[i].cameraDevice != device)
                continue;
            // An establishing session counts as open too, so the delegate can get disconnect()
            // without an earlier connect().
            const bool wasOpen = connectedCameras_[i].sessionState != SessionState::closed;
            connectedCameras_.erase(connectedCameras_.begin() + static_cast<std::ptrdiff_t>(i));
            removals.push_back({wasOpen, "PTPCameraConnectionManager removeObject, " + serialNumbersText()});
        }
    }
    for (const Removal& removal : removals) {
        if (removal.disconnect) {
            if (auto delegate = lockedDelegate())
                delegate->disconnect();
        }
        Log::info(removal.line);
    }
}

// Success changes nothing here: the camera counts as established only when deviceDidBecomeReady()
// arrives.
void PTPCameraConnectionManager::deviceDidOpenSession(const std::shared_ptr<CameraDevice>& device,
                                                      const std::optional<CameraError>& error)
{
    if (!error)
        return;
    // A failed opening (the interface was busy, the camera refused) puts the
    // camera back to closed so that the next openSessionIfNeeded() retries;
    // otherwise it would stay unusable until it is unplugged.
    bool reset = false;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        // A failure that arrives for another device, or after the state has moved on, is logged
        // but does not touch the entry or its retry time.
        if (!connectedCameras_.empty() && connectedCameras_.front().cameraDevice == device &&
            connectedCameras_.front().sessionState == SessionState::establishing) {
            CameraDeviceWrapper& first = connectedCameras_.front();
            first.sessionState = SessionState::closed;
            first.heldByAnotherProcess = error->heldByAnotherProcess;
            // Incremented before the call, so the count includes this failure. If
            // sessionRetryDelay() is in use, going from 4 to 5 failures raises the wait from 250
            // to 500 ms.
            delay = retryDelay_(++first.failedOpenings);
            first.nextOpening = std::chrono::steady_clock::now() + delay;
            reset = true;
        }
    }
    Log::info("PTPCameraConnectionManager didOpenSession FAILED, " + nameText(device) + ": " + error->message +
              (reset ? " (retrying in " + std::to_string(delay.count()) + " ms)" : ""));
    sessionRefused_.raise("the camera " + nameText(device) + " could not be opened: " + error->message +
                          (reset ? " (trying again)" : ""));
}

// The point at which a session becomes usable. The delegate hears of it only after the state is
// established, so hasConnected() is already true if it asks from within connect().
void PTPCameraConnectionManager::deviceDidBecomeReady(const std::shared_ptr<CameraDevice>& device)
{
    Log::info("PTPCameraConnectionManager deviceDidBecomeReady, " + nameText(device));
    sessionRefused_.clear("the camera " + nameText(device) + " is open");
    {
        std::lock_guard lock(mutex_);
        if (connectedCameras_.empty() || connectedCameras_.front().cameraDevice != device)
            return;
        connectedCameras_.front().sessionState = SessionState::established;
        connectedCameras_.front().heldByAnotherProcess = false;
        // Starts the count afresh, so that a failure after a working session is again followed by
        // the shortest wait.
        connectedCameras_.front().failedOpenings = 0;
    }
    Log::info("PTPCameraConnectionManager session established, " + device->description());
    if (auto delegate = lockedDelegate())
        delegate->connect(device);
}

// Handles a close that was asked for as well as one that was not, and ignores devices other than
// the first. The entry stays in the list as closed, so a later openSessionIfNeeded() can open it
// again.
void PTPCameraConnectionManager::deviceDidCloseSession(const std::shared_ptr<CameraDevice>& device,
                                                       const std::optional<CameraError>&)
{
    Log::info("PTPCameraConnectionManager didCloseSession, " + nameText(device));
    SessionState previous;
    {
        std::lock_guard lock(mutex_);
        if (connectedCameras_.empty() || connectedCameras_.front().cameraDevice != device)
            return;
        // Read before it is overwritten, for the log line below.
        previous = connectedCameras_.front().sessionState;
        connectedCameras_.front().sessionState = SessionState::closed;
    }
    Log::info(std::string("PTPCameraConnectionManager session closed, was ") + sessionStateName(previous));
    if (auto delegate = lockedDelegate())
        delegate->disconnect();
}

// Decodes the raw container and passes the event on. Without a delegate nothing is decoded, and a
// container that yields no event is dropped silently.
void PTPCameraConnectionManager::cameraDidReceivePTPEvent(const std::shared_ptr<CameraDevice>&,
                                                          const std::vector<std::uint8_t>& eventContainer)
{
    auto delegate = lockedDelegate();
    if (!delegate)
        return;
    if (std::optional<PTPEvent> event = PTPEvent::fromData(eventContainer))
        delegate->didReceivePTPEvent(*event);
}

// Nothing to do here: deviceBrowserDidRemove() takes the camera off the list.
void PTPCameraConnectionManager::deviceDidRemove(const std::shared_ptr<CameraDevice>&) {}

} // namespace lumeport
