/*
 * Replaces the camera, the device browser and the list of running applications with objects whose
 * state a test can read directly. Requests coming from the code under test only bump counters or
 * append to public vectors; nothing happens in return until the test calls a report, answer, add
 * or remove method. Delegates are held weakly throughout, so the test must keep them alive itself.
 */
#pragma once

#include "common/running_applications.h"
#include "ptp/camera_device.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// An in-memory camera: records what is asked of it and lets the test play
// the callback thread (answer commands, report session changes and events).
class FakeCameraDevice final : public CameraDevice, public std::enable_shared_from_this<FakeCameraDevice> {
public:
    // One recorded command with everything needed to complete it later; the completion is kept so
    // that the test decides when, or whether, it runs.
    struct SentCommand {
        std::vector<std::uint8_t> command;
        std::optional<std::vector<std::uint8_t>> outData;
        PTPCommandCompletion completion;
    };

    // By default the camera accepts PTP commands and has no serial number; pass other capability
    // bits to exercise a device that is to be refused.
    static std::shared_ptr<FakeCameraDevice> make(std::optional<std::string> name, std::string serial = "",
                                                  std::uint32_t locationID = 0,
                                                  std::uint32_t capabilities = CameraCapability::CanAcceptPTPCommands);

    std::optional<std::string> name() const override { return name_; }
    std::uint32_t capabilities() const override { return capabilities_; }
    std::string description() const override { return "fake camera " + name_.value_or("(none)"); }
    // Absent, rather than empty, when make() was given an empty serial.
    std::optional<std::string> serialNumberString() const override { return serial_; }
    std::uint32_t usbLocationID() const override { return locationID_; }
    void setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate) override { delegate_ = std::move(delegate); }
    // Opening only counts the request. The delegate hears nothing until the test calls
    // reportOpened(), which leaves room to check the state in between.
    void requestOpenSession() override { ++openRequests; }
    void requestCloseSession() override { ++closeRequests; }
    void requestSendPTPCommand(std::vector<std::uint8_t> command, std::optional<std::vector<std::uint8_t>> outData,
                               PTPCommandCompletion completion) override;

    // Answers the oldest unanswered command.
    void answerNext(const std::vector<std::uint8_t>& inData, const std::vector<std::uint8_t>& response,
                    std::optional<CameraError> error = std::nullopt);

    void reportOpened(std::optional<CameraError> error = std::nullopt);
    void reportReady();
    void reportClosed();
    void reportEvent(const std::vector<std::uint8_t>& container);
    // Null when no delegate was set or the one set has been destroyed, which lets a test check for
    // both.
    std::shared_ptr<CameraDeviceDelegate> delegate() const { return delegate_.lock(); }

    int openRequests = 0;
    int closeRequests = 0;
    // Holds answered and unanswered commands alike, in sending order. Erasing entries would put
    // the answer position out of step with the list.
    std::vector<SentCommand> sent;

private:
    FakeCameraDevice() = default;

    std::optional<std::string> name_;
    std::optional<std::string> serial_;
    std::uint32_t locationID_ = 0;
    std::uint32_t capabilities_ = 0;
    // Weak, so the fake neither prolongs its delegate's life nor forms an ownership cycle with one
    // that holds the camera.
    std::weak_ptr<CameraDeviceDelegate> delegate_;
    // Index of the oldest unanswered entry in sent, and equally the number answered so far.
    std::size_t answered_ = 0;
};

// A browser the test drives by hand.
class FakeDeviceBrowser final : public DeviceBrowser {
public:
    void setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) override { delegate_ = std::move(delegate); }
    // Starting does not announce devices; each one has to be added by the test.
    void start() override { ++starts; }
    void stop() override { ++stops; }

    void add(const std::shared_ptr<CameraDevice>& device);
    void remove(const std::shared_ptr<CameraDevice>& device);

    int starts = 0;
    int stops = 0;

private:
    std::weak_ptr<DeviceBrowserDelegate> delegate_;
};

// A fixed list of running applications.
class FakeRunningApplications final : public RunningApplications {
public:
    // Returns a copy, so a caller's snapshot is unaffected by later changes to the list.
    std::vector<RunningApplication> runningApplications() const override { return applications; }
    bool terminate(int pid) override;
    bool forceTerminate(int pid) override;

    void addNamed(std::optional<std::string> name);

    std::vector<RunningApplication> applications;
    std::vector<int> terminated;
    std::vector<int> forceTerminated;
};

} // namespace lumeport
