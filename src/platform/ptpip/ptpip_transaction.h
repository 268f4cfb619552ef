#pragma once

#include "platform/camera/ptp_transport.h"
#include "platform/ptpip/ptpip_channel.h"

namespace lumeport {

// Runs one transaction on the command channel: the operation request with
// its data-phase field, the data-out phase (start data, data, end data),
// then the camera's data-in phase and operation response. Every packet
// is checked against the transaction; anything unexpected, oversized,
// or late ends the transaction without response and marks the stream
// unusable.
PtpTransactionResult runPtpIpTransaction(PtpIpChannel& channel, const PTPOperationRequest& request,
                                         const std::optional<ByteBuffer>& dataOut,
                                         PtpIpChannel::Clock::time_point deadline,
                                         std::size_t maxDataPhase = kPtpMaxDataPhaseSize);

// Converts a PTP/IP event packet to a USB event container.
std::optional<std::vector<std::uint8_t>> ptpIpEventToContainer(const PtpIpPacket& packet);

} // namespace lumeport
