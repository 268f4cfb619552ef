#pragma once

#include "platform/ptpip/ptpip_socket_channel.h"
#include "platform/ptpip/tcp_stream.h"
#include "sim_camera.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace lumeport::sim {

// Serves one PTP/IP client at a time: the command and event init
// handshakes, then operations until the client leaves or the script drops
// the connection, then waits for the next client.
class SimServer {
public:
    SimServer(SimCamera& camera, std::unique_ptr<TcpListener> listener, std::FILE* log);

    // Runs until stop becomes true.
    void run(const std::atomic<bool>& stop);
    // Each live-view answer, once sent, adds a line "FRAME NANOSECONDS":
    // the picture's number and the CLOCK_MONOTONIC time the answer left.
    void setFrameTimes(std::FILE* frameTimes) { frameTimes_ = frameTimes; }

private:
    using Clock = TcpStream::Clock;
    class EventFlooder;

    // Runs the handshakes; the command and event channels on success.
    bool handshake(const std::atomic<bool>& stop, std::unique_ptr<PtpIpSocketChannel>& command,
                   std::unique_ptr<PtpIpSocketChannel>& event);
    void serve(const std::atomic<bool>& stop, PtpIpSocketChannel& command, PtpIpSocketChannel& event);
    // Reads a data-out phase; false when the stream broke.
    bool receiveDataOut(PtpIpSocketChannel& command, std::uint32_t tid, std::vector<std::uint8_t>& data);
    bool sendAnswer(PtpIpSocketChannel& command, std::uint32_t tid, const SimAnswer& answer);
    void logOperation(std::uint16_t code, std::uint32_t tid, const std::vector<std::uint32_t>& parameters,
                      const std::optional<std::vector<std::uint8_t>>& dataOut, std::optional<std::uint16_t> response);

    SimCamera& camera_;
    std::unique_ptr<TcpListener> listener_;
    std::FILE* log_;
    std::FILE* frameTimes_ = nullptr;
    Clock::time_point started_ = Clock::now();
    std::uint32_t connectionNumber_ = 0;
    int operationsAnswered_ = 0;
    std::vector<bool> disconnectUsed_;
    PtpIpGuid guid_{};
};

} // namespace lumeport::sim
