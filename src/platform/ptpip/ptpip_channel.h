#pragma once

#include "platform/ptpip/ptpip_packet.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>

namespace lumeport {

// One PTP/IP connection (command or event): whole packets out and in.
class PtpIpChannel {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~PtpIpChannel() = default;
    virtual bool send(std::span<const std::uint8_t> packet, Clock::time_point deadline) = 0;
    // The next packet; nullopt when the deadline passed, the peer closed,
    // or the stream broke. `why` says which.
    virtual std::optional<PtpIpPacket> receive(Clock::time_point deadline, std::string& why) = 0;
};

} // namespace lumeport
