/*
 * Passes outgoing packets to a TCP stream and runs incoming bytes through a packet reader until a
 * whole packet comes out.
 */
#include "platform/ptpip/ptpip_socket_channel.h"

#include <array>

namespace lumeport {

bool PtpIpSocketChannel::send(std::span<const std::uint8_t> packet, Clock::time_point deadline) {
    return stream_->sendAll(packet, deadline);
}

std::optional<PtpIpPacket> PtpIpSocketChannel::receive(Clock::time_point deadline, std::string& why) {
    std::array<std::uint8_t, 64 * 1024> buffer;
    for (;;) {
        // Packets left from an earlier read go first; reading first could wait although one is
        // already complete.
        if (auto packet = reader_.next()) return packet;
        if (reader_.isBroken()) {
            why = "malformed packet length";
            return std::nullopt;
        }
        long n = stream_->receiveSome(buffer, deadline, why);
        if (n <= 0) return std::nullopt;
        reader_.feed(std::span(buffer).first(static_cast<std::size_t>(n)));
    }
}

} // namespace lumeport
