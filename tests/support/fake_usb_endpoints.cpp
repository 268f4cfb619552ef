/*
 * Plays the camera's end of the bus from queues in memory. The cameraSends calls fill the packet
 * and event queues, bulkIn() and interruptIn() empty them from the front, and bulkOut() keeps each
 * host write as an entry of its own. One mutex guards the queues, so a test may feed them while
 * another thread reads.
 */
#include "support/fake_usb_endpoints.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace lumeport {

bool FakeUsbEndpoints::bulkOut(std::span<const std::uint8_t> bytes, Timeout) {
    std::lock_guard lock(mutex_);
    out_.emplace_back(bytes.begin(), bytes.end());
    return true;
}

std::optional<std::size_t> FakeUsbEndpoints::bulkIn(std::span<std::uint8_t> buffer, Timeout) {
    std::lock_guard lock(mutex_);
    if (inPackets_.empty()) return std::nullopt; // nothing comes: a time-out
    std::size_t filled = 0;
    // A packet is taken only if it fits whole: with 64-byte packets and a 100-byte buffer, the
    // first fills 64 bytes and the second waits for the next read.
    while (!inPackets_.empty() && filled + inPackets_.front().size() <= buffer.size()) {
        const auto packet = std::move(inPackets_.front());
        inPackets_.pop_front();
        if (!packet.empty()) std::memcpy(buffer.data() + filled, packet.data(), packet.size());
        filled += packet.size();
        // A short packet ends the transfer even when more are queued, which keeps the next
        // container out of this read.
        if (packet.size() < packetSize_) break;
    }
    return filled;
}

std::optional<std::size_t> FakeUsbEndpoints::interruptIn(std::span<std::uint8_t> buffer, Timeout timeout) {
    {
        std::lock_guard lock(mutex_);
        if (!events_.empty()) {
            auto event = std::move(events_.front());
            events_.pop_front();
            // An event longer than the buffer is cut, and its rest is lost because the event has
            // already left the queue.
            const std::size_t size = std::min(event.size(), buffer.size());
            std::memcpy(buffer.data(), event.data(), size);
            return size;
        }
    }
    // Sleeps with the lock released, so an event can be queued meanwhile; the next call returns
    // it. The short pause keeps a polling loop from spinning.
    std::this_thread::sleep_for(std::min(timeout, Timeout(5)));
    return std::nullopt;
}

void FakeUsbEndpoints::cameraSends(const std::vector<std::uint8_t>& container, bool zeroLengthPacket) {
    std::lock_guard lock(mutex_);
    // With 64-byte packets, a container of 150 bytes becomes packets of 64, 64 and 22.
    for (std::size_t offset = 0; offset < container.size(); offset += packetSize_) {
        const std::size_t size = std::min(packetSize_, container.size() - offset);
        inPackets_.emplace_back(container.begin() + static_cast<std::ptrdiff_t>(offset),
                                container.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    // A container of 128 bytes fills two 64-byte packets, so only an empty third one can mark its
    // end.
    if (zeroLengthPacket && container.size() % packetSize_ == 0) inPackets_.emplace_back();
}

void FakeUsbEndpoints::cameraSendsPacket(const std::vector<std::uint8_t>& packet) {
    std::lock_guard lock(mutex_);
    inPackets_.push_back(packet);
}

void FakeUsbEndpoints::cameraSendsEvent(const std::vector<std::uint8_t>& container) {
    std::lock_guard lock(mutex_);
    events_.push_back(container);
}

std::vector<std::vector<std::uint8_t>> FakeUsbEndpoints::outTransfers() const {
    std::lock_guard lock(mutex_);
    return out_;
}

} // namespace lumeport
