#pragma once

#include "platform/usb/usb_ptp_endpoints.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace lumeport {

struct UsbRecoveryOptions {
    // Get Device Status is asked at most this often, this far apart, before
    // the device is reset, and again after the reset.
    int statusPolls = 20;
    std::chrono::milliseconds pollInterval{50};
    std::chrono::milliseconds requestTimeout{1000};
};

struct UsbRecoveryOutcome {
    // The camera said OK to Get Device Status at the end.
    bool ready = false;
    bool cancelled = false;
    bool reset = false;
    // What was done, for the log.
    std::string steps;
};

// Brings a still-image interface back after a transaction that timed out
// or broke, the way the still-image class defines it: Cancel Request with
// the transaction's ID, Get Device Status until the camera is OK (it may
// be busy for a while), the halted bulk and interrupt endpoints cleared,
// Device Reset when it stays busy, then whatever the camera still had
// queued on bulk-in read and dropped. Every wait is bounded.
UsbRecoveryOutcome recoverUsbTransaction(UsbPtpEndpoints& endpoints, std::uint32_t transactionID,
                                         const UsbRecoveryOptions& options = {});

} // namespace lumeport
