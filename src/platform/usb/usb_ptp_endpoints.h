#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumeport {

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
};

} // namespace lumeport
