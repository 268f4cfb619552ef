/*
 * Presents the simulated camera as a USB function through FunctionFS, with a thread for each
 * blocking job: ep0 events, bulk-out, bulk-in, interrupt-in when that endpoint is open, and a
 * periodic tick. The threads share one camera function and the enabled and stopping flags under
 * mutex_, and changed_ tells them that any of these may have moved on. Endpoint threads work only
 * while the host has the function enabled. Their transfers run outside the lock, and stop() breaks
 * into them with a signal.
 */
#include "ffs_camera_gadget.h"

#include "ffs_setup.h"

#include <linux/usb/functionfs.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <pthread.h>

namespace lumeport::sim {

namespace {

// The signal that wakes a thread out of its blocking call at stop.
constexpr int kWakeSignal = SIGUSR1;
// How much of a container one write to bulk-in carries: whole packets.
constexpr std::size_t kBulkInWrite = 128 * kBulkPacketSize;
// How often the function's scripted delays and timed events are looked at.
constexpr auto kTick = std::chrono::milliseconds(5);
// The pause after a call failed on a disabled endpoint.
constexpr auto kRetry = std::chrono::milliseconds(20);

// Does nothing but must exist: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt a blocking call.
void onWake(int) {}

const char* eventName(int type) {
    switch (type) {
        case FUNCTIONFS_BIND: return "bound to the UDC";
        case FUNCTIONFS_UNBIND: return "unbound from the UDC";
        case FUNCTIONFS_ENABLE: return "enabled";
        case FUNCTIONFS_DISABLE: return "disabled";
        case FUNCTIONFS_SUSPEND: return "suspended";
        case FUNCTIONFS_RESUME: return "resumed";
        default: return "an unknown event";
    }
}

} // namespace

FfsCameraGadget::FfsCameraGadget(UsbCameraFunction& function, FfsFunctionFiles files, std::FILE* diagnostics)
    : function_(function), files_(std::move(files)), diagnostics_(diagnostics) {}

// The threads use this object's members, so they have to be joined before those are destroyed.
FfsCameraGadget::~FfsCameraGadget() { stop(); }

void FfsCameraGadget::say(const char* format, ...) {
    if (!diagnostics_) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("ffs-camera: ", diagnostics_);
    std::vfprintf(diagnostics_, format, args);
    std::fputc('\n', diagnostics_);
    std::fflush(diagnostics_);
    va_end(args);
}

void FfsCameraGadget::spawn(void (FfsCameraGadget::*loop)()) {
    auto worker = std::make_unique<Worker>();
    // The worker lives on the heap, so this pointer stays valid when the vector grows and moves
    // its entries.
    Worker* self = worker.get();
    worker->thread = std::thread([this, loop, self] {
        (this->*loop)();
        // Set last, after the loop has returned: stop() keeps signalling until it sees this.
        self->done = true;
    });
    workers_.push_back(std::move(worker));
}

void FfsCameraGadget::start() {
    // No SA_RESTART: the signal ends a blocking read or write with EINTR.
    struct sigaction action {};
    // Installed for the whole process before the first thread starts, so no wake signal can meet
    // the default action.
    action.sa_handler = onWake;
    sigemptyset(&action.sa_mask);
    ::sigaction(kWakeSignal, &action, nullptr);
    spawn(&FfsCameraGadget::controlLoop);
    spawn(&FfsCameraGadget::bulkOutLoop);
    spawn(&FfsCameraGadget::bulkInLoop);
    if (files_.interruptIn.isOpen()) spawn(&FfsCameraGadget::interruptLoop);
    spawn(&FfsCameraGadget::tickLoop);
}

void FfsCameraGadget::stop() {
    {
        std::lock_guard lock(mutex_);
        // Changed under the mutex so that a thread between testing its condition and going to
        // sleep cannot miss the notification.
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_) {
        // A signal that comes just before the thread enters its call is
        // lost: it is sent again until the thread is out.
        while (!worker->done) {
            ::pthread_kill(worker->thread.native_handle(), kWakeSignal);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The thread is joined only here, so its handle is still valid for every pthread_kill()
        // above, even if it has just finished.
        worker->thread.join();
    }
    // Leaves nothing for a second call, such as the destructor's after an explicit stop().
    workers_.clear();
}

// Returns false only when stopping. After a failed transfer it first pauses for kRetry, because
// enabled_ may still be true and the caller would otherwise spin on the error; stop() cuts the
// pause short.
bool FfsCameraGadget::waitUntilEnabled(bool afterFailure) {
    std::unique_lock lock(mutex_);
    if (afterFailure) changed_.wait_for(lock, kRetry, [this] { return stopping_; });
    changed_.wait(lock, [this] { return stopping_ || enabled_; });
    return !stopping_;
}

void FfsCameraGadget::enabled() {
    usb_endpoint_descriptor descriptors[3]{};
    const FfsFile* files[3] = {&files_.bulkIn, &files_.bulkOut, &files_.interruptIn};
    // An endpoint that is closed or gives no descriptor keeps zeros and is logged as address 0x00.
    for (int i = 0; i < 3; ++i)
        if (files[i]->isOpen())
            if (auto descriptor = files[i]->endpointDescriptor()) descriptors[i] = *descriptor;
    // USB descriptor fields are little-endian, and the low 11 bits of this one hold the packet
    // size: 0x0200 is 512 bytes.
    const unsigned packet = le16toh(descriptors[0].wMaxPacketSize) & 0x7FF;
    {
        std::lock_guard lock(mutex_);
        // The function is attached before enabled_ is set, under the same lock, so no endpoint
        // thread can use it half prepared.
        function_.attach();
        enabled_ = true;
    }
    ++enables_;
    changed_.notify_all();
    // The UDC chooses the addresses; the host reads them from the
    // configuration it is given, these are for the log.
    say("enabled: bulk-in 0x%02x, bulk-out 0x%02x, interrupt-in 0x%02x, %u-byte bulk packets",
        descriptors[0].bEndpointAddress, descriptors[1].bEndpointAddress, descriptors[2].bEndpointAddress, packet);
    // Only a warning: the function stays enabled and goes on with its own packet size.
    if (packet != kBulkPacketSize)
        say("warning: the camera function ends containers for %zu-byte packets, the bus uses %u", kBulkPacketSize,
            packet);
}

void FfsCameraGadget::disabled(const char* why) {
    {
        std::lock_guard lock(mutex_);
        // The sending threads test this flag while they wait for data, so the notification below
        // sends them back to waitUntilEnabled().
        enabled_ = false;
    }
    changed_.notify_all();
    say("%s", why);
}

void FfsCameraGadget::controlLoop() {
    for (;;) {
        usb_functionfs_event event{};
        const FfsIo io = files_.ep0.read(std::span(reinterpret_cast<std::uint8_t*>(&event), sizeof(event)));
        {
            // Tested before the read's result, because the signal from stop() shows up here as an
            // ordinary EINTR.
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (!io.ok()) {
            // An interrupted read is repeated at once; other errors are reported and followed by a
            // pause, so a lasting failure does not flood the log.
            if (io.error != EINTR) {
                say("reading ep0 failed: %s", std::strerror(io.error));
                std::this_thread::sleep_for(kRetry);
            }
            continue;
        }
        if (io.bytes < sizeof(event)) continue;
        switch (event.type) {
            case FUNCTIONFS_ENABLE: enabled(); break;
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND: disabled(eventName(event.type)); break;
            case FUNCTIONFS_SETUP: {
                const usb_ctrlrequest setup = event.u.setup;
                // The lock is taken only inside the callback, so the other threads can go on while
                // the data or status moves over ep0.
                const FfsSetupOutcome outcome =
                    answerFfsSetup(files_.ep0, setup, [&](std::span<const std::uint8_t> data) {
                        std::lock_guard lock(mutex_);
                        auto reply = function_.classRequest(setup.bRequestType, setup.bRequest,
                                                            le16toh(setup.wValue), le16toh(setup.wIndex), data,
                                                            le16toh(setup.wLength));
                        // Halts are cleared on all three endpoints after the reply has been built,
                        // so none outlasts the class request.
                        for (std::uint8_t endpoint : {kBulkInEndpoint, kBulkOutEndpoint, kInterruptInEndpoint})
                            function_.clearHalt(endpoint);
                        return reply;
                    });
                // A class request can change what the function has to send, so the waiting threads
                // look again.
                changed_.notify_all();
                say("request 0x%02x/0x%02x %s%s%s", setup.bRequestType, setup.bRequest,
                    outcome.stalled ? "stalled" : "answered", outcome.error ? ": " : "",
                    outcome.error ? std::strerror(outcome.error) : "");
                break;
            }
            default: say("%s", eventName(event.type)); break;
        }
    }
}

void FfsCameraGadget::bulkOutLoop() {
    // Room for one packet, so each read hands the function at most a single packet.
    std::vector<std::uint8_t> buffer(kBulkPacketSize);
    bool failed = false;
    while (waitUntilEnabled(failed)) {
        const FfsIo io = files_.bulkOut.read(buffer);
        // An interruption is not a failure and brings no pause; stopping is noticed by
        // waitUntilEnabled().
        failed = !io.ok() && io.error != EINTR;
        if (!io.ok()) continue;
        {
            std::lock_guard lock(mutex_);
            function_.bulkOut(std::span(buffer).first(io.bytes));
        }
        changed_.notify_all();
    }
}

bool FfsCameraGadget::send(const FfsFile& file, const std::vector<std::uint8_t>& bytes, const char* endpoint) {
    for (;;) {
        const FfsIo io = file.write(bytes);
        if (io.ok()) return true;
        // The signal alone does not mean the end: the same bytes are written again unless stop()
        // has been called.
        if (io.error == EINTR) {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            continue;
        }
        // The bytes are already out of the function's queue, so they are lost here; the caller
        // pauses before it takes more.
        say("%zu bytes on %s dropped: %s", bytes.size(), endpoint, std::strerror(io.error));
        return false;
    }
}

void FfsCameraGadget::bulkInLoop() {
    bool failed = false;
    while (waitUntilEnabled(failed)) {
        std::optional<std::vector<std::uint8_t>> bytes;
        {
            std::unique_lock lock(mutex_);
            // The condition itself takes the next bytes from the function. The flags are tested
            // first, so nothing is taken out while it could not be sent.
            changed_.wait(lock, [&] { return stopping_ || !enabled_ || (bytes = function_.bulkInWrite(kBulkInWrite)); });
            if (!bytes) continue;
        }
        // Written after the lock is released: a host slow to read blocks only this thread.
        failed = !send(files_.bulkIn, *bytes, "bulk-in");
    }
}

void FfsCameraGadget::interruptLoop() {
    bool failed = false;
    // Same pattern as bulkInLoop(), on a thread of its own, so an event can leave while a bulk-in
    // write is still blocked.
    while (waitUntilEnabled(failed)) {
        std::optional<std::vector<std::uint8_t>> event;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !enabled_ || (event = function_.interruptIn()); });
            if (!event) continue;
        }
        failed = !send(files_.interruptIn, *event, "interrupt-in");
    }
}

void FfsCameraGadget::tickLoop() {
    // Held during tick() and released only inside wait_for(), which is where the other threads get
    // their turn.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (enabled_) {
            function_.tick();
            // Time alone can make a delayed answer or event due, so the sending threads are woken
            // after each tick. While disabled, the function is not ticked at all.
            changed_.notify_all();
        }
        changed_.wait_for(lock, kTick, [this] { return stopping_; });
    }
}

} // namespace lumeport::sim
