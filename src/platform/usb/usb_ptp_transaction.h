#pragma once

#include "platform/camera/ptp_transport.h"
#include "platform/usb/usb_ptp_endpoints.h"

namespace lumeport {

// Runs one transaction on the bulk endpoints: the command container, the
// data-out container (followed by a zero-length packet when its length is
// a multiple of the packet size), then the data-in phase and the response
// read through a UsbContainerReader. A failed or late transfer ends the
// transaction without response and leaves the pipe unusable.
PtpTransactionResult runUsbTransaction(UsbPtpEndpoints& endpoints, const PTPOperationRequest& request,
                                       const std::optional<ByteBuffer>& dataOut, std::chrono::milliseconds timeout,
                                       std::size_t maxDataPhase = kPtpMaxDataPhaseSize);

} // namespace lumeport
