#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumeport {

// The endpoints of a still-image interface, named by their role.
enum class UsbEndpointRole { BulkIn, BulkOut, InterruptIn };

// Why a transfer failed.
enum class UsbTransferFailure { TimedOut, Halted, NoDevice, Other };

// The three endpoints of a still-image interface: bulk out, bulk in and
// interrupt in. The framing code is written against this interface so
// that it runs with in-memory endpoints in tests; the libusb backend
// implements it with plain transfers.
class UsbPtpEndpoints {
public:
    using Timeout = std::chrono::milliseconds;

    virtual ~UsbPtpEndpoints() = default;

    // wMaxPacketSize of the bulk endpoints.
    virtual std::size_t maxPacketSize() const = 0;
    // Writes the bytes as one transfer (an empty span sends a zero-length
    // packet); false unless all bytes went out in time.
    virtual bool bulkOut(std::span<const std::uint8_t> bytes, Timeout timeout) = 0;
    // Reads one transfer of at most buffer.size() bytes (a multiple of the
    // packet size); it ends early at a short or zero-length packet. The
    // number of bytes read, or nothing on error or time-out.
    virtual std::optional<std::size_t> bulkIn(std::span<std::uint8_t> buffer, Timeout timeout) = 0;
    // Reads one interrupt transfer; nothing on error or time-out.
    virtual std::optional<std::size_t> interruptIn(std::span<std::uint8_t> buffer, Timeout timeout) = 0;

    // Why the last failed transfer on the endpoint failed.
    virtual UsbTransferFailure lastFailure(UsbEndpointRole) const { return UsbTransferFailure::Other; }
    // Some cameras have no interrupt endpoint: no events then.
    virtual bool hasInterruptEndpoint() const { return true; }
    // Clears a halt (stall) of the endpoint; false when that failed.
    virtual bool clearHalt(UsbEndpointRole) { return true; }
    // A class request to the interface on endpoint 0: host to device with
    // the data stage given, or device to host reading at most length bytes.
    virtual bool classRequestOut(std::uint8_t, std::span<const std::uint8_t>, Timeout) { return false; }
    virtual std::optional<std::vector<std::uint8_t>> classRequestIn(std::uint8_t, std::size_t, Timeout)
    {
        return std::nullopt;
    }
};

} // namespace lumeport
