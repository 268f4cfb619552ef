/*
 * Runs the recovery as one fixed sequence of class requests, endpoint clearing and short reads,
 * all on the caller's thread. The steps add to one text for the log, and the first wait for the
 * camera decides whether a device reset is needed. Only ready tells whether the camera came back;
 * a refused cancel or reset does not end the sequence.
 */
#include "platform/usb/usb_ptp_recovery.h"

#include "platform/usb/still_image_class.h"
#include "ptp/ptp_container.h"

#include <thread>
#include <vector>

namespace lumeport {

namespace {

using namespace StillImageClass;

// Reads of stale bulk-in data after the camera is ready again.
constexpr int kDrainReads = 64;

// Polls Get Device Status; true once the camera says OK.
bool waitUntilReady(UsbPtpEndpoints& endpoints, const UsbRecoveryOptions& options, std::string& steps)
{
    // With the default options one wait can take about 21 s, when all 20 requests use their 1000
    // ms and each is followed by 50 ms of sleep.
    for (int poll = 0; poll < options.statusPolls; ++poll) {
        auto status = endpoints.classRequestIn(kGetDeviceStatus, 64, options.requestTimeout);
        // The status code is in bytes 2 and 3, so a shorter reply counts as not ready and is
        // polled again.
        if (status && status->size() >= 4 && readLittleEndianUnchecked<std::uint16_t>(*status, 2) == kStatusOK) {
            steps += ", status OK";
            return true;
        }
        if (!status && endpoints.lastFailure(UsbEndpointRole::BulkIn) == UsbTransferFailure::NoDevice)
            return false;
        std::this_thread::sleep_for(options.pollInterval);
    }
    steps += ", still busy after " + std::to_string(options.statusPolls) + " status polls";
    return false;
}

void clearHalts(UsbPtpEndpoints& endpoints, std::string& steps)
{
    endpoints.clearHalt(UsbEndpointRole::BulkIn);
    endpoints.clearHalt(UsbEndpointRole::BulkOut);
    if (endpoints.hasInterruptEndpoint())
        endpoints.clearHalt(UsbEndpointRole::InterruptIn);
    steps += ", halts cleared";
}

} // namespace

UsbRecoveryOutcome recoverUsbTransaction(UsbPtpEndpoints& endpoints, std::uint32_t transactionID,
                                         const UsbRecoveryOptions& options)
{
    UsbRecoveryOutcome outcome;
    std::vector<std::uint8_t> cancel;
    appendLittleEndian<std::uint16_t>(cancel, kCancelCode);
    appendLittleEndian<std::uint32_t>(cancel, transactionID);
    outcome.cancelled = endpoints.classRequestOut(kCancelRequest, cancel, options.requestTimeout);
    outcome.steps = outcome.cancelled ? "transaction " + std::to_string(transactionID) + " cancelled"
                                      : "cancel request refused";
    outcome.ready = waitUntilReady(endpoints, options, outcome.steps);
    clearHalts(endpoints, outcome.steps);
    if (!outcome.ready) {
        outcome.reset = endpoints.classRequestOut(kDeviceReset, {}, options.requestTimeout);
        outcome.steps += outcome.reset ? ", device reset" : ", device reset refused";
        outcome.ready = waitUntilReady(endpoints, options, outcome.steps);
        clearHalts(endpoints, outcome.steps);
    }
    if (outcome.ready) {
        // bulkIn wants a multiple of the packet size: packets of 512 bytes give a buffer of 8192,
        // packets of 1024 give 16384.
        std::vector<std::uint8_t> buffer(std::max<std::size_t>(endpoints.maxPacketSize(), 512) * 16);
        int dropped = 0;
        for (int i = 0; i < kDrainReads; ++i) {
            // A read that brings nothing within 20 ms is taken as the end of the stale data; the
            // loop's count bounds a camera that keeps sending.
            auto read = endpoints.bulkIn(buffer, std::chrono::milliseconds(20));
            if (!read)
                break;
            ++dropped;
        }
        if (dropped)
            outcome.steps += ", " + std::to_string(dropped) + " stale transfers dropped";
    }
    return outcome;
}

} // namespace lumeport
