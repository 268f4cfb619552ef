#pragma once

#include "sim_camera.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace lumeport::sim {

// Endpoint addresses of the emulated still-image interface.
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;
inline constexpr std::uint8_t kBulkInEndpoint = 0x81;
inline constexpr std::uint8_t kInterruptInEndpoint = 0x83;
inline constexpr std::size_t kBulkPacketSize = 512;

// Misbehaviour of real cameras that the emulated one can show.
struct UsbFaults {
    // The response follows a data phase of whole packets without the
    // zero-length packet in between.
    bool omitZeroLengthPacket = false;
    // The interrupt endpoint is halted from the start until it is cleared.
    bool haltInterruptEndpoint = false;
    // The data phase of the Nth live-view frame (counting from 1) stops
    // after two packets; the camera then answers nothing until the host
    // cancels the transaction.
    std::optional<int> stallFrameNumber;
    // Get Device Status answers Busy this many times after a cancel; a
    // negative number keeps it busy until the host resets the device.
    int busyAfterCancel = 2;
};

// The camera's USB function: PTP containers in from bulk-out, the data and
// response containers of each transaction out on bulk-in (split into
// packets as a device sends them), events on the interrupt endpoint, and
// the class requests of the still-image class on endpoint 0. The camera
// behaviour itself is the simulator's SimCamera; the script's delays and
// timed events apply as over PTP/IP. Single-threaded: the owner calls it
// from one thread.
class UsbCameraFunction {
public:
    using Clock = std::chrono::steady_clock;

    UsbCameraFunction(SimCamera& camera, UsbFaults faults, std::FILE* log);

    // The device was plugged in (or reset): no session, nothing queued.
    void attach();

    void bulkOut(std::span<const std::uint8_t> transfer);
    // The next IN transfer of at most capacity bytes, or nothing while the
    // camera has nothing to send (the transfer stays pending).
    std::optional<std::vector<std::uint8_t>> bulkIn(std::size_t capacity);
    // The same queue as the device side writes it, for a front-end whose
    // writes are packets on a real bus (FunctionFS): the next write of at
    // most maxBytes (a whole number of packets) of the container being
    // sent, an empty vector for the zero-length packet that ends a
    // container of whole packets, or nothing while the camera has nothing
    // to send. Unlike bulkIn, a write never spans two containers: the host
    // sees the boundaries from the packets. A front-end uses one of the two.
    std::optional<std::vector<std::uint8_t>> bulkInWrite(std::size_t maxBytes);
    std::optional<std::vector<std::uint8_t>> interruptIn();

    // A class or standard request on endpoint 0 that the kernel does not
    // answer itself. The data stage to return (IN) or an empty vector
    // (OUT); nothing for a stall.
    std::optional<std::vector<std::uint8_t>> classRequest(std::uint8_t requestType, std::uint8_t request,
                                                          std::uint16_t value, std::uint16_t index,
                                                          std::span<const std::uint8_t> dataOut, std::uint16_t length);

    bool halted(std::uint8_t endpoint) const;
    void clearHalt(std::uint8_t endpoint);

    // Moves answers whose scripted delay has passed and timed events into
    // the endpoints' queues.
    void tick();
    // A scripted disconnect has fallen due: the device should drop off the
    // bus.
    bool disconnectDue();

    // Counters for tests and benchmarks.
    int cancelRequests() const { return cancelRequests_; }
    int deviceResets() const { return deviceResets_; }
    // CPU time the camera itself took to answer (frames are made here).
    std::chrono::nanoseconds cameraCpu() const { return std::chrono::nanoseconds(cameraNanoseconds_.load()); }

private:
    struct Segment {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        // A data phase cut short: no short packet ends it.
        bool cut = false;
    };
    struct PendingAnswer {
        Clock::time_point due;
        std::uint32_t transactionID = 0;
        std::uint16_t operation = 0;
        SimAnswer answer;
    };

    void commandComplete(std::uint16_t code, std::uint32_t tid, std::vector<std::uint32_t> parameters,
                         std::optional<std::vector<std::uint8_t>> dataOut);
    void queueAnswer(const PendingAnswer& pending);
    void queueEvent(std::uint16_t code, const std::vector<std::uint32_t>& parameters);
    std::int64_t msSinceAttach() const;
    std::int64_t msSinceStart() const;

    SimCamera& camera_;
    const UsbFaults faults_;
    std::FILE* log_;
    const Clock::time_point started_ = Clock::now();
    Clock::time_point attached_ = Clock::now();
    // Counts plug-ins and resets, as the simulator counts connections.
    std::uint32_t connection_ = 0;

    std::vector<std::uint8_t> outBuffer_;
    // A command waiting for its data-out container.
    std::optional<std::pair<std::uint16_t, std::uint32_t>> awaitingData_;
    std::vector<std::uint32_t> awaitingParameters_;

    std::deque<Segment> bulkIn_;
    std::deque<std::vector<std::uint8_t>> events_;
    std::deque<PendingAnswer> answers_;
    std::vector<bool> eventSent_;
    std::vector<bool> disconnectUsed_;
    int operationsAnswered_ = 0;
    bool zeroLengthPending_ = false;

    bool bulkInHalted_ = false;
    bool bulkOutHalted_ = false;
    bool interruptHalted_ = false;
    // Cancelled: the camera drops what it was sending and reports Busy.
    bool stalled_ = false;
    int busyLeft_ = 0;
    bool busyUntilReset_ = false;
    int framesSent_ = 0;
    bool stallUsed_ = false;
    int cancelRequests_ = 0;
    int deviceResets_ = 0;
    std::atomic<long long> cameraNanoseconds_{0};
};

} // namespace lumeport::sim
