#pragma once

// A PTP transport carries whole transactions to one camera: the operation
// request, an optional data phase in either direction and the response.
// The USB and PTP/IP backends implement it; TransportCameraDevice turns it
// into a CameraDevice.

#include "ptp/ptp_container.h"
#include "ptp/ptp_operation_request.h"
#include "ptp/ptp_operation_response.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

struct PtpTransactionResult {
    // Absent when the transaction ended without a response.
    std::optional<PTPOperationResponse> response;
    std::vector<std::uint8_t> dataIn;
    // Why there is no response.
    std::string failure;
    // False when the byte stream can no longer be trusted (a broken or
    // timed-out exchange left it mid-transaction); the transport is then
    // closed and the camera is gone.
    bool transportUsable = true;

    static PtpTransactionResult failed(std::string why, bool usable)
    {
        PtpTransactionResult result;
        result.failure = std::move(why);
        result.transportUsable = usable;
        return result;
    }
};

// The largest data phase a transport accepts: more than any dataset or
// live-view frame, small enough that a lying length field cannot exhaust
// memory.
inline constexpr std::size_t kPtpMaxDataPhaseSize = 32u * 1024u * 1024u;

class PtpTransport {
public:
    using EventHandler = std::function<void(std::vector<std::uint8_t> eventContainer)>;
    using LostHandler = std::function<void(const std::string& why)>;

    virtual ~PtpTransport() = default;

    // Starts event delivery. Handlers run on a transport thread; onLost is
    // called at most once, when the transport stops working.
    virtual void start(EventHandler onEvent, LostHandler onLost) = 0;
    // Makes the camera ready for a session (a USB interface is claimed
    // here); returns why it cannot, or nothing on success.
    virtual std::optional<std::string> prepareSession() = 0;
    // True when the last prepareSession() failed because another process
    // holds the camera (a USB interface claimed elsewhere).
    virtual bool heldByAnotherProcess() const { return false; }
    virtual void endSession() = 0;
    // Runs one transaction: the request as numbered by the caller and an
    // optional data-out phase. Calls never overlap.
    virtual PtpTransactionResult transact(const PTPOperationRequest& request,
                                          const std::optional<ByteBuffer>& dataOut,
                                          std::chrono::milliseconds timeout) = 0;
    // Ends the transport; blocked calls return and onLost is not called.
    virtual void close() = 0;
};

} // namespace lumeport
