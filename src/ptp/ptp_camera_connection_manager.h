#pragma once

#include "common/notice_latch.h"
#include "common/running_applications.h"
#include "ptp/camera_device.h"
#include "ptp/ptp_event.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

enum class SessionState { established, establishing, closed };

// "established", "establishing", "closed".
const char* sessionStateName(SessionState state);

// One candidate camera and the state of its session.
struct CameraDeviceWrapper {
    explicit CameraDeviceWrapper(std::shared_ptr<CameraDevice> device) : cameraDevice(std::move(device)) {}

    std::shared_ptr<CameraDevice> cameraDevice;
    SessionState sessionState = SessionState::closed;
    // Failed openings in a row, and when the next one may be tried.
    int failedOpenings = 0;
    std::chrono::steady_clock::time_point nextOpening{};
    // The last opening failed because another process holds the camera.
    bool heldByAnotherProcess = false;
};

// How long to wait before opening again after the given number of failed
// openings in a row: a few tries a second at first, then slower.
std::chrono::milliseconds sessionRetryDelay(int failedOpenings);

// Told about the session of the camera in use (the device controller).
class PTPCameraConnectionManagerDelegate {
public:
    virtual ~PTPCameraConnectionManagerDelegate() = default;
    // The camera's session is ready for commands.
    virtual void connect(const std::shared_ptr<CameraDevice>& camera) = 0;
    virtual void disconnect() = 0;
    virtual void didReceivePTPEvent(const PTPEvent& event) = 0;
};

// Finds the maker's cameras, keeps the candidates in the order they
// appeared, and opens and closes the session of the first one only; the
// others wait until it is removed.
//
// Browser and device callbacks arrive on the camera callback thread;
// openSessionIfNeeded(), closeSessionIfNeeded() and hasConnected() are
// called from other threads. The camera list is guarded by a mutex that is
// never held while calling out (delegate, devices, running applications).
class PTPCameraConnectionManager final : public DeviceBrowserDelegate,
                                         public CameraDeviceDelegate,
                                         public std::enable_shared_from_this<PTPCameraConnectionManager> {
public:
    // Starts every browser at once; browsing stops when the manager goes.
    static std::shared_ptr<PTPCameraConnectionManager> create(
        std::vector<std::shared_ptr<DeviceBrowser>> browsers,
        std::shared_ptr<RunningApplications> runningApplications);
    ~PTPCameraConnectionManager() override;

    void setDelegate(std::weak_ptr<PTPCameraConnectionManagerDelegate> delegate);

    // The first listed camera has an established session.
    bool hasConnected() const;
    // Opens the first camera's session when it is closed and no other
    // camera application of the maker is running.
    void openSessionIfNeeded();
    // Asks for the first camera's session to close when it is not closed;
    // its state changes when the close is reported.
    void closeSessionIfNeeded();

    // Who keeps the first listed camera's session from being opened, while
    // something outside this application does: another camera application
    // of the maker (found by the check before each opening), or another
    // process holding the device (the platform's last refusal said so).
    // Absent when no camera is listed, its session is established, or
    // nothing outside is in the way.
    std::optional<std::string> cameraHeldBy() const;

    // True for a name that begins with "U", "Y" or "CORVANE".
    static bool maybeCorvaneCamera(const std::optional<std::string>& deviceName);
    // True while "Halcyra Studio" or "Ferrowick Suite" runs.
    bool isLaunchHalcyraAndFerrowick() const;
    // The first running camera application of the maker, if any.
    std::optional<RunningApplication> runningMakerCameraApplication() const;
    // The first camera's last opening failed because another process holds
    // it (another camera application, a photo-import service).
    bool isFirstCameraHeldByAnotherProcess() const;
    // How long to wait after failed openings (sessionRetryDelay unless
    // replaced, as tests that drive each retry themselves do).
    void setSessionRetryDelay(std::function<std::chrono::milliseconds(int failedOpenings)> delay);

    // While another program keeps the camera's session closed: what the
    // user was told about it; else empty.
    std::string heldByAnotherProgram() const { return heldByAnotherProgram_.text(); }

    // The listed cameras and their states, first to last.
    std::vector<std::pair<std::shared_ptr<CameraDevice>, SessionState>> connectedCameras() const;

    // DeviceBrowserDelegate
    void deviceBrowserDidAdd(const std::shared_ptr<CameraDevice>& device, bool moreComing) override;
    void deviceBrowserDidRemove(const std::shared_ptr<CameraDevice>& device, bool moreGoing) override;

    // CameraDeviceDelegate
    void deviceDidOpenSession(const std::shared_ptr<CameraDevice>& device,
                              const std::optional<CameraError>& error) override;
    void deviceDidBecomeReady(const std::shared_ptr<CameraDevice>& device) override;
    void deviceDidCloseSession(const std::shared_ptr<CameraDevice>& device,
                               const std::optional<CameraError>& error) override;
    void cameraDidReceivePTPEvent(const std::shared_ptr<CameraDevice>& device,
                                  const std::vector<std::uint8_t>& eventContainer) override;
    void deviceDidRemove(const std::shared_ptr<CameraDevice>& device) override;

private:
    PTPCameraConnectionManager(std::vector<std::shared_ptr<DeviceBrowser>> browsers,
                               std::shared_ptr<RunningApplications> runningApplications);

    std::shared_ptr<PTPCameraConnectionManagerDelegate> lockedDelegate() const;
    // "objects: [serial,serial]"; called with the mutex held.
    std::string serialNumbersText() const;

    const std::vector<std::shared_ptr<DeviceBrowser>> browsers_;
    const std::shared_ptr<RunningApplications> runningApplications_;

    mutable std::mutex mutex_;
    // Tells the user once while another program keeps the session closed.
    NoticeLatch heldByAnotherProgram_;
    // Tells the user once while opening the camera's session fails.
    NoticeLatch sessionRefused_;
    std::vector<CameraDeviceWrapper> connectedCameras_;
    std::function<std::chrono::milliseconds(int)> retryDelay_ = sessionRetryDelay;
    std::weak_ptr<PTPCameraConnectionManagerDelegate> delegate_;
    // The outcome of the last check for the maker's other applications.
    bool makersApplicationRunning_ = false;
};

} // namespace lumeport
