/*
 * Carries PTP/IP packets over a TCP stream that the channel owns.
 */
#pragma once

#include "platform/ptpip/ptpip_channel.h"
#include "platform/ptpip/tcp_stream.h"

#include <memory>

namespace lumeport {

// A PTP/IP channel over a TCP stream.
class PtpIpSocketChannel final : public PtpIpChannel {
public:
    explicit PtpIpSocketChannel(std::unique_ptr<TcpStream> stream) : stream_(std::move(stream)) {}

    bool send(std::span<const std::uint8_t> packet, Clock::time_point deadline) override;
    std::optional<PtpIpPacket> receive(Clock::time_point deadline, std::string& why) override;
    void shutdown() { stream_->shutdown(); }
    std::string peerText() const { return stream_->peerText(); }

private:
    std::unique_ptr<TcpStream> stream_;
    // Keeps bytes received beyond the returned packet for the next receive(), so the same channel
    // has to serve the connection throughout.
    PtpIpPacketReader reader_;
};

} // namespace lumeport
