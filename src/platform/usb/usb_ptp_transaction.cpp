/*
 * Sends a command and optional data, then feeds bulk-in transfers to a reader until it has a
 * response or finds the stream broken. One deadline covers all phases, and the first failure
 * returns at once with its reason, leaving the recovery of the pipe to the caller.
 */
#include "platform/usb/usb_ptp_transaction.h"

#include "platform/usb/usb_container_reader.h"

namespace lumeport {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes asked for per bulk-in transfer (rounded down to whole packets).
constexpr std::size_t kReadChunk = 256 * 1024;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

} // namespace

PtpTransactionResult runUsbTransaction(UsbPtpEndpoints& endpoints, const PTPOperationRequest& request,
                                       const std::optional<ByteBuffer>& dataOut, std::chrono::milliseconds timeout,
                                       std::size_t maxDataPhase) {
    // Time spent in one phase is taken from the next: with a timeout of 10000 ms, a command that
    // took 3000 leaves 7000.
    const auto deadline = Clock::now() + timeout;
    const std::size_t packet = endpoints.maxPacketSize();
    if (packet == 0) return PtpTransactionResult::failed("endpoint without packet size", false);

    const auto command = request.commandBuffer();
    if (!endpoints.bulkOut(command, remaining(deadline)))
        return PtpTransactionResult::failed("sending the command failed", false);

    if (dataOut) {
        // The length that counts is that of the whole encoded container: with 512-byte packets,
        // 1024 bytes need the extra empty packet, while 1000 end in a short one of 488.
        const auto data = encodePTPDataContainer(request.operationCode, request.transactionID, *dataOut);
        if (!endpoints.bulkOut(data, remaining(deadline)))
            return PtpTransactionResult::failed("sending the data-out phase failed", false);
        // A transfer that fills its last packet needs a zero-length packet
        // to tell the camera it has ended.
        if (data.size() % packet == 0 && !endpoints.bulkOut({}, remaining(deadline)))
            return PtpTransactionResult::failed("sending the end of the data-out phase failed", false);
    }

    UsbContainerReader reader(request.transactionID, maxDataPhase);
    // Packets of 1000 bytes would give 262000. A packet larger than kReadChunk makes the rounded
    // size 0, and max then keeps room for one packet.
    std::vector<std::uint8_t> buffer(std::max(packet, kReadChunk / packet * packet));
    while (reader.status() == UsbContainerReader::Status::NeedMore) {
        // Checked on each round, so a camera that keeps sending pieces without finishing cannot
        // keep the loop going after the deadline.
        if (Clock::now() >= deadline) return PtpTransactionResult::failed("no answer in time", false);
        auto received = endpoints.bulkIn(buffer, remaining(deadline));
        if (!received) return PtpTransactionResult::failed("reading from the camera failed or timed out", false);
        reader.feed(std::span(buffer).first(std::min(*received, buffer.size())));
    }
    if (reader.status() == UsbContainerReader::Status::Broken)
        return PtpTransactionResult::failed(reader.failure(), false);
    PtpTransactionResult result;
    result.response = reader.response();
    result.dataIn = std::move(reader.dataIn());
    return result;
}

} // namespace lumeport
