/*
 * Plays both sides of a camera conversation by hand: outgoing commands pile up in a list, and the
 * test later completes them or raises session and event callbacks. The report methods and the
 * browser look up their weakly held delegate at each call, so a callback with no living delegate
 * is silently dropped. Everything runs synchronously on the calling thread and nothing here locks.
 */
#include "support/fake_camera_device.h"

#include <stdexcept>

namespace lumeport {

// The constructor is private, so objects are born in a shared_ptr here; the report methods depend
// on that, because shared_from_this() needs a shared owner.
std::shared_ptr<FakeCameraDevice> FakeCameraDevice::make(std::optional<std::string> name, std::string serial,
                                                         std::uint32_t locationID, std::uint32_t capabilities) {
    std::shared_ptr<FakeCameraDevice> device(new FakeCameraDevice());
    device->name_ = std::move(name);
    // An empty serial becomes nullopt, so a test gets a camera without a serial number by passing
    // "" or leaving the default.
    device->serial_ = serial.empty() ? std::nullopt : std::optional<std::string>(std::move(serial));
    device->locationID_ = locationID;
    device->capabilities_ = capabilities;
    return device;
}

void FakeCameraDevice::requestSendPTPCommand(std::vector<std::uint8_t> command,
                                             std::optional<std::vector<std::uint8_t>> outData,
                                             PTPCommandCompletion completion) {
    sent.push_back({std::move(command), std::move(outData), std::move(completion)});
}

void FakeCameraDevice::answerNext(const std::vector<std::uint8_t>& inData, const std::vector<std::uint8_t>& response,
                                  std::optional<CameraError> error) {
    // Answered commands stay in the list, so the cursor alone tells what is open: with three sent
    // and two answered, index 2 is next, and a fourth call throws.
    if (answered_ >= sent.size()) throw std::logic_error("no unanswered command");
    SentCommand& command = sent[answered_++];
    command.completion(command.command, inData, response, error);
}

void FakeCameraDevice::reportOpened(std::optional<CameraError> error) {
    // Locking yields a strong pointer that keeps the delegate alive until the callback returns.
    if (auto delegate = delegate_.lock()) delegate->deviceDidOpenSession(shared_from_this(), error);
}

void FakeCameraDevice::reportReady() {
    if (auto delegate = delegate_.lock()) delegate->deviceDidBecomeReady(shared_from_this());
}

void FakeCameraDevice::reportClosed() {
    if (auto delegate = delegate_.lock()) delegate->deviceDidCloseSession(shared_from_this(), std::nullopt);
}

void FakeCameraDevice::reportEvent(const std::vector<std::uint8_t>& container) {
    if (auto delegate = delegate_.lock()) delegate->cameraDidReceivePTPEvent(shared_from_this(), container);
}

void FakeDeviceBrowser::add(const std::shared_ptr<CameraDevice>& device) {
    if (auto delegate = delegate_.lock()) delegate->deviceBrowserDidAdd(device, false);
}

void FakeDeviceBrowser::remove(const std::shared_ptr<CameraDevice>& device) {
    if (auto delegate = delegate_.lock()) delegate->deviceBrowserDidRemove(device, false);
}

bool FakeRunningApplications::terminate(int pid) {
    // Only the pid is recorded; the application stays in the list and success is reported even for
    // an unknown pid.
    terminated.push_back(pid);
    return true;
}

bool FakeRunningApplications::forceTerminate(int pid) {
    forceTerminated.push_back(pid);
    return true;
}

void FakeRunningApplications::addNamed(std::optional<std::string> name) {
    RunningApplication application;
    // Pids follow the list size, so the first name added to an empty list gets 100 and the next
    // 101.
    application.processIdentifier = static_cast<int>(applications.size()) + 100;
    application.localizedName = std::move(name);
    applications.push_back(application);
}

} // namespace lumeport
