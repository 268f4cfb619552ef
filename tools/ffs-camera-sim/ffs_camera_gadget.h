#pragma once

#include "ffs_function_files.h"
#include "usb_camera_function.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumeport::sim {

// Serves the camera's USB function on the files of a FunctionFS instance,
// so that the camera is a real USB device of the kernel the gadget is
// bound to. One thread per file blocks in its calls:
//   ep0        events: bind and unbind (the gadget on and off the UDC),
//              enable and disable (the host's configuration), and the
//              still-image class requests, answered by the function;
//   bulk-out   PTP containers from the host into the function;
//   bulk-in    the function's data and response containers, in writes of
//              whole packets, with the zero-length packet the function asks
//              for after a container of whole packets;
//   interrupt  the function's events;
// and a ticker runs the function's scripted delays. The function is called
// under one lock. Each enable is a plug-in for the function (no session,
// nothing queued). The endpoints of the UDC never halt here: the function's
// halts after a cancel are dropped at once (the host clears every
// endpoint after a recovery anyway).
//
// Threads and files belong to this object; the function outlives it.
class FfsCameraGadget {
public:
    FfsCameraGadget(UsbCameraFunction& function, FfsFunctionFiles files, std::FILE* diagnostics);
    ~FfsCameraGadget();
    FfsCameraGadget(const FfsCameraGadget&) = delete;
    FfsCameraGadget& operator=(const FfsCameraGadget&) = delete;

    void start();
    // Wakes every thread out of its call (a signal without restart) and
    // joins them. Called once, from the thread that started them.
    void stop();

    // Plug-ins (enables) seen so far.
    int enables() const { return enables_; }

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void controlLoop();
    void bulkOutLoop();
    void bulkInLoop();
    void interruptLoop();
    void tickLoop();
    void enabled();
    void disabled(const char* why);
    // Waits while the endpoints are disabled (and a little after a failed
    // call, so a disabled endpoint is not spun on); false once stopping.
    bool waitUntilEnabled(bool afterFailure);
    // Writes bytes the function gave to an IN endpoint; false when the
    // write failed (the endpoint was disabled: they belonged to a session
    // that has gone).
    bool send(const FfsFile& file, const std::vector<std::uint8_t>& bytes, const char* endpoint);
    void spawn(void (FfsCameraGadget::*loop)());
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

    UsbCameraFunction& function_;
    const FfsFunctionFiles files_;
    std::FILE* const diagnostics_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: the function, and these.
    bool enabled_ = false;
    bool stopping_ = false;

    std::atomic<int> enables_{0};
    std::vector<std::unique_ptr<Worker>> workers_;
};

} // namespace lumeport::sim
