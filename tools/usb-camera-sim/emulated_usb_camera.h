#pragma once

#include "sim_camera.h"
#include "usb_camera_function.h"
#include "usb_descriptors.h"
#include "usb_testbed.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumeport::sim {

class UsbfsHandler;

struct EmulatedUsbCameraOptions {
    SimConfig config;
    SimScript script;
    UsbIdentity identity;
    UsbFaults faults;
    std::uint8_t bus = 1;
    // Ports from the root hub; hubs are added for every port but the last.
    std::vector<std::uint8_t> portPath{1};
    // One JSON line per operation, when set.
    std::FILE* log = nullptr;
    // Another process holds the camera from the moment it is plugged in.
    bool held = false;
};

// A Corvane camera on the emulated USB bus of a test bed: its sysfs device
// (descriptors, product strings), its usbfs node whose ioctls this
// object answers, and the camera behind it. Plugging and unplugging send
// the uevents libusb's hotplug listens to.
class EmulatedUsbCamera {
public:
    EmulatedUsbCamera(UsbTestbed& testbed, EmulatedUsbCameraOptions options);
    ~EmulatedUsbCamera();

    void plug();
    void unplug();
    bool plugged() const;

    // A process that keeps the usbfs node open and the interface claimed,
    // as a photo-import service does: claims fail with EBUSY until it ends.
    // It holds the camera again after each plug-in until stopped.
    pid_t startHolder();
    pid_t holder() const { return holder_; }
    void stopHolder();

    // "/dev/bus/usb/001/002" and its sysfs path.
    std::string deviceNode() const;
    std::string sysfsPath() const;

    int cancelRequests() const;
    int deviceResets() const;
    // CLEAR_HALT ioctls on the endpoint.
    int haltsCleared(std::uint8_t endpoint) const;
    int claimAttempts() const;
    // Ioctls answered, and the CPU time spent answering them (the
    // emulation's own work, without umockdev's socket round trips).
    long long ioctls() const { return ioctls_; }
    std::chrono::nanoseconds handlerCpu() const { return std::chrono::nanoseconds(handlerNanoseconds_.load()); }
    std::chrono::nanoseconds cameraCpu() const { return function_.cameraCpu(); }
    void countIoctl(std::chrono::nanoseconds cpu)
    {
        ++ioctls_;
        handlerNanoseconds_ += cpu.count();
    }

private:
    friend class UsbfsHandler;

    static int onTick(void* self);
    pid_t spawnHolder();
    void endHolder();

    // umockdev answers ioctls on a thread of its own; the camera's state is
    // shared with the test bed's thread (ticks, plugging) under this lock.
    std::recursive_mutex mutex_;
    UsbTestbed& testbed_;
    const EmulatedUsbCameraOptions options_;
    SimCamera camera_;
    UsbCameraFunction function_;
    std::shared_ptr<UsbfsHandler> handler_;
    // Handlers of earlier plug-ins, still answering their open clients.
    std::vector<std::shared_ptr<UsbfsHandler>> retired_;
    std::vector<std::string> hubPaths_;
    std::string syspath_;
    int deviceNumber_ = 1;
    static std::atomic<int> nextDeviceNumber_;
    std::atomic<pid_t> holder_{0};
    std::atomic<bool> holderWanted_{false};
    std::atomic<int> clearedIn_{0};
    std::atomic<int> clearedOut_{0};
    std::atomic<int> clearedInterrupt_{0};
    std::atomic<int> claimAttempts_{0};
    std::atomic<int> cancels_{0};
    std::atomic<int> resets_{0};
    std::atomic<long long> ioctls_{0};
    std::atomic<long long> handlerNanoseconds_{0};
    unsigned int tickSource_ = 0;
    bool pluggedIn_ = false;
};

} // namespace lumeport::sim
