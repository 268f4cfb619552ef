#pragma once

// The camera platform seam: discovery of PTP cameras, their sessions, PTP
// pass-through and PTP events. Core code talks only to these interfaces; the
// USB and PTP/IP backends implement them, and tests use an in-memory fake.
//
// Threading: every delegate callback of every camera and every browser
// callback arrives on one camera callback thread (a serial queue owned by
// the backends). The request calls may be made from any thread and return
// at once; their outcome arrives later on the callback thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

class CameraDevice;

// A failure reported by the platform with a session change or a PTP
// command. The camera side passes it on and never examines it.
struct CameraError {
    std::string message;
    // The session could not be opened because another process holds the
    // camera (another camera application, a photo-import service).
    bool heldByAnotherProcess = false;
};

// Capability bits of a camera device.
namespace CameraCapability {
inline constexpr std::uint32_t CanAcceptPTPCommands = 0x1;
} // namespace CameraCapability

// Receives the session life and the events of one camera device.
class CameraDeviceDelegate {
public:
    virtual ~CameraDeviceDelegate() = default;

    // The session opening finished; error is set when it failed.
    virtual void deviceDidOpenSession(const std::shared_ptr<CameraDevice>& device,
                                      const std::optional<CameraError>& error) = 0;
    // The session is open and the camera accepts PTP commands.
    virtual void deviceDidBecomeReady(const std::shared_ptr<CameraDevice>& device) = 0;
    // The session ended (on request, or because the camera went away).
    virtual void deviceDidCloseSession(const std::shared_ptr<CameraDevice>& device,
                                       const std::optional<CameraError>& error) = 0;
    // A PTP event, as a USB event container (length, type 4, code,
    // transaction ID, parameters; little-endian).
    virtual void cameraDidReceivePTPEvent(const std::shared_ptr<CameraDevice>& device,
                                          const std::vector<std::uint8_t>& eventContainer) = 0;
    // The device is gone; no further callback follows for it.
    virtual void deviceDidRemove(const std::shared_ptr<CameraDevice>& device) = 0;
};

// The outcome of one PTP command: the command container as sent, the bytes
// of the data-in phase (empty when there was none), the response container
// (empty when the transaction ended without a response) and an optional
// platform error.
using PTPCommandCompletion =
    std::function<void(const std::vector<std::uint8_t>& command, const std::vector<std::uint8_t>& inData,
                       const std::vector<std::uint8_t>& response, const std::optional<CameraError>& error)>;

// One camera. Identity is the object: two shared_ptrs name the same camera
// exactly when they point at the same object.
class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    // The device's name (USB product string, PTP/IP friendly name).
    virtual std::optional<std::string> name() const = 0;
    // CameraCapability bits.
    virtual std::uint32_t capabilities() const = 0;
    // A one-line human-readable description for log lines.
    virtual std::string description() const = 0;
    virtual std::optional<std::string> serialNumberString() const = 0;
    // Where the device is attached; two devices on the same location are
    // the same camera seen twice. Network cameras get a location derived
    // from their endpoint.
    virtual std::uint32_t usbLocationID() const = 0;

    virtual void setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate) = 0;

    // Opens the PTP session. Reported by deviceDidOpenSession and, on
    // success, deviceDidBecomeReady.
    virtual void requestOpenSession() = 0;
    // Closes the PTP session. Reported by deviceDidCloseSession.
    virtual void requestCloseSession() = 0;
    // Sends a PTP command container (transaction ID 0; the backend numbers
    // transactions) with an optional data-out phase. Commands of one camera
    // run one at a time in the order they were requested; each completion
    // is called exactly once, on the callback thread. A transfer that fails
    // or times out completes without response.
    virtual void requestSendPTPCommand(std::vector<std::uint8_t> command,
                                       std::optional<std::vector<std::uint8_t>> outData,
                                       PTPCommandCompletion completion) = 0;
};

// Receives the cameras a browser finds and loses.
class DeviceBrowserDelegate {
public:
    virtual ~DeviceBrowserDelegate() = default;
    virtual void deviceBrowserDidAdd(const std::shared_ptr<CameraDevice>& device, bool moreComing) = 0;
    virtual void deviceBrowserDidRemove(const std::shared_ptr<CameraDevice>& device, bool moreGoing) = 0;
};

// Finds cameras. Browsers report only camera devices.
class DeviceBrowser {
public:
    virtual ~DeviceBrowser() = default;
    virtual void setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace lumeport
