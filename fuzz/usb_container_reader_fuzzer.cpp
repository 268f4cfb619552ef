// What a USB camera sends on its bulk-in and interrupt endpoints: any
// sequence of transfers of any length. The container reader must end the
// transaction (complete or broken), never read outside a transfer and
// never keep more data than the limit.
#include "fuzz_check.h"
#include "platform/usb/usb_container_reader.h"
#include "platform/usb/usb_ptp_transaction.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

namespace {

constexpr std::size_t kMaxData = 64 * 1024;

// Transfers are written as a 16-bit little-endian length and the bytes.
std::vector<std::vector<std::uint8_t>> splitTransfers(std::span<const std::uint8_t> input) {
    std::vector<std::vector<std::uint8_t>> transfers;
    std::size_t offset = 0;
    // A single byte left at the end cannot hold a length and is ignored.
    while (offset + 2 <= input.size()) {
        // The low byte comes first: 05 01 reads as 0x0105 = 261.
        std::size_t length = input[offset] | (input[offset + 1] << 8);
        offset += 2;
        // A length past the end is cut to what is left, so every input splits into transfers; a
        // length of 0 gives an empty one.
        length = std::min(length, input.size() - offset);
        transfers.emplace_back(input.begin() + static_cast<std::ptrdiff_t>(offset),
                               input.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    }
    return transfers;
}

// Plays the camera's side: each bulk read takes one transfer from the front of the queue, and
// writes succeed without their bytes being looked at.
class FuzzEndpoints final : public lumeport::UsbPtpEndpoints {
public:
    explicit FuzzEndpoints(std::vector<std::vector<std::uint8_t>> transfers)
        : transfers_(transfers.begin(), transfers.end()) {}
    std::size_t maxPacketSize() const override { return 64; }
    bool bulkOut(std::span<const std::uint8_t>, Timeout) override { return true; }
    std::optional<std::size_t> bulkIn(std::span<std::uint8_t> buffer, Timeout) override {
        // An empty queue gives nullopt instead of an empty transfer, so the transaction can tell
        // the end from a transfer of 0 bytes.
        if (transfers_.empty()) return std::nullopt;
        auto transfer = std::move(transfers_.front());
        transfers_.pop_front();
        // A transfer longer than the buffer loses its tail, because the whole transfer has already
        // left the queue.
        const std::size_t n = std::min(transfer.size(), buffer.size());
        // An empty vector may return a null pointer, which memcpy must not get even for zero
        // bytes.
        if (n) std::memcpy(buffer.data(), transfer.data(), n);
        return n;
    }
    std::optional<std::size_t> interruptIn(std::span<std::uint8_t>, Timeout) override { return std::nullopt; }

private:
    std::deque<std::vector<std::uint8_t>> transfers_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const auto transfers = splitTransfers(std::span(bytes, size));

    lumeport::UsbContainerReader reader(1, kMaxData);
    // The loop does not stop once the reader is complete or broken, so transfers that come after
    // the end are covered too.
    for (const auto& transfer : transfers) {
        reader.feed(transfer);
        FUZZ_CHECK(reader.dataIn().size() <= kMaxData);
        if (auto event = lumeport::usbEventContainer(transfer)) FUZZ_CHECK(event->size() == transfer.size());
    }
    using Status = lumeport::UsbContainerReader::Status;
    FUZZ_CHECK((reader.status() == Status::Complete) == reader.response().has_value());
    // A broken reader must have dropped the data it gathered and must give a reason.
    if (reader.status() == Status::Broken) FUZZ_CHECK(reader.dataIn().empty() && !reader.failure().empty());

    // Runs the same transfers through the whole transaction, from a queue of its own.
    FuzzEndpoints endpoints(transfers);
    auto result = lumeport::runUsbTransaction(endpoints, lumeport::PTPOperationRequest(0x9428, 1, {}), std::nullopt,
                                              std::chrono::seconds(10), kMaxData);
    FUZZ_CHECK(result.response.has_value() == result.transportUsable);
    FUZZ_CHECK(result.dataIn.size() <= kMaxData);
    return 0;
}
