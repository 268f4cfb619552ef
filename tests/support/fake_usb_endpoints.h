#pragma once

#include "platform/usb/usb_ptp_endpoints.h"

#include <deque>
#include <mutex>
#include <vector>

namespace lumeport {

// In-memory endpoints that behave like a USB device: what the camera sends
// is split into packets of the packet size, and one bulk-in read returns
// whole packets until a short (or zero-length) packet or a full buffer.
class FakeUsbEndpoints final : public UsbPtpEndpoints {
public:
    explicit FakeUsbEndpoints(std::size_t packetSize = 64) : packetSize_(packetSize) {}

    std::size_t maxPacketSize() const override { return packetSize_; }
    bool bulkOut(std::span<const std::uint8_t> bytes, Timeout timeout) override;
    std::optional<std::size_t> bulkIn(std::span<std::uint8_t> buffer, Timeout timeout) override;
    std::optional<std::size_t> interruptIn(std::span<std::uint8_t> buffer, Timeout timeout) override;

    // The camera sends a container: its packets, and a zero-length packet
    // when it fills its last packet (unless told otherwise).
    void cameraSends(const std::vector<std::uint8_t>& container, bool zeroLengthPacket = true);
    // One raw packet, exactly as given.
    void cameraSendsPacket(const std::vector<std::uint8_t>& packet);
    void cameraSendsEvent(const std::vector<std::uint8_t>& container);

    std::vector<std::vector<std::uint8_t>> outTransfers() const;

private:
    const std::size_t packetSize_;
    mutable std::mutex mutex_;
    std::deque<std::vector<std::uint8_t>> inPackets_;
    std::deque<std::vector<std::uint8_t>> events_;
    std::vector<std::vector<std::uint8_t>> out_;
};

} // namespace lumeport
