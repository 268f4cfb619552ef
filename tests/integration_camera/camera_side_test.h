#pragma once

#include "common/serial_queue.h"
#include "controller/ptp_device_controller.h"
#include "ptp/ptp_camera_connection_manager.h"
#include "sim_operation_log.h"
#include "streaming_driver.h"
#include "support/camera_sim_process.h"
#include "emulated_usb_camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::testing {

// The whole camera side against the camera simulator on loopback: the
// PTP/IP backend, the connection manager with the running applications
// from /proc, the device controller, driven as while streaming.
class CameraSideTest : public ::testing::Test {
protected:
    using Snapshot = probe::StreamingDriver::Snapshot;

    void SetUp() override;
    void TearDown() override;

    // Starts the simulator (with the given options and script, logging its
    // operations), then the camera side, and starts streaming.
    void start(const std::vector<std::string>& simArguments, const std::string& script = "{}",
               std::chrono::milliseconds reconnectInterval = std::chrono::seconds(3));

    // The same over USB: the camera emulated on umockdev's bus in this
    // process (which runs under the preload library), found by the libusb
    // backend. The simulator's --model and --name (the product string) are
    // understood.
    void startUsb(const std::vector<std::string>& simArguments, const std::string& script = "{}",
                  const std::function<void(sim::EmulatedUsbCameraOptions&)>& adjust = {},
                  std::chrono::milliseconds transactionTimeout = std::chrono::seconds(10));

    // Polls until the condition holds; false after the limit.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until a tick that began after the call shows the state and its
    // frame passes the check.
    bool waitForState(const std::string& stateName,
                      const std::function<bool(const PixelBufferRef&)>& frameCheck = {});

    Snapshot latest() const { return driver->latest(); }
    std::vector<SimOperation> simLog() const;
    std::string currentStateName() const;

    std::filesystem::path directory;
    std::optional<CameraSimProcess> sim;
    std::unique_ptr<sim::UsbTestbed> usbBus;
    std::unique_ptr<sim::EmulatedUsbCamera> usbCamera;
    std::FILE* usbLog = nullptr;
    std::shared_ptr<SerialQueue> callbackQueue;
    std::shared_ptr<PTPCameraConnectionManager> manager;
    std::shared_ptr<PTPDeviceController> controller;
    std::shared_ptr<probe::StreamingDriver> driver;
};

} // namespace lumeport::testing
