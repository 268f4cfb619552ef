// What a PTP/IP camera (or anything listening on a configured address)
// sends: any byte stream, split into reads of any size. The packet reader
// and the transaction on top of it must end every transaction, never read
// outside their buffers and never hold more than one packet's worth.
#include "fuzz_check.h"
#include "platform/ptpip/ptpip_transaction.h"

#include <algorithm>
#include <span>

namespace {

constexpr std::size_t kMaxPacket = 256 * 1024;
constexpr std::size_t kMaxData = 64 * 1024;

class FuzzChannel final : public lumeport::PtpIpChannel {
public:
    FuzzChannel(std::span<const std::uint8_t> stream, std::size_t chunk) : stream_(stream), chunk_(chunk) {}

    bool send(std::span<const std::uint8_t>, Clock::time_point) override { return true; }
    std::optional<lumeport::PtpIpPacket> receive(Clock::time_point, std::string& why) override {
        for (;;) {
            if (auto packet = reader_.next()) {
                FUZZ_CHECK(packet->payload.size() + lumeport::kPtpIpHeaderSize <= kMaxPacket);
                return packet;
            }
            FUZZ_CHECK(reader_.bufferedSize() <= kMaxPacket + chunk_);
            if (reader_.isBroken() || offset_ == stream_.size()) {
                why = "end";
                return std::nullopt;
            }
            const std::size_t n = std::min(chunk_, stream_.size() - offset_);
            reader_.feed(stream_.subspan(offset_, n));
            offset_ += n;
        }
    }

private:
    std::span<const std::uint8_t> stream_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
    lumeport::PtpIpPacketReader reader_{kMaxPacket};
};

void decodeEverything(const lumeport::PtpIpPacket& packet) {
    using namespace lumeport;
    (void)decodeInitCommandRequest(packet);
    if (auto ack = decodeInitCommandAck(packet)) FUZZ_CHECK(ack->friendlyName.size() <= packet.payload.size() * 2);
    (void)decodeInitEventRequest(packet);
    if (auto request = decodeOperationRequest(packet)) FUZZ_CHECK(request->parameters.size() <= 5);
    if (auto block = decodeOperationBlock(packet, 5)) FUZZ_CHECK(block->parameters.size() <= 5);
    (void)decodeStartData(packet);
    if (auto chunk = decodeDataChunk(packet)) FUZZ_CHECK(chunk->bytes.size() + 4 == packet.payload.size());
    if (auto event = ptpIpEventToContainer(packet)) FUZZ_CHECK(event->size() >= 12 && event->size() <= 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t chunk = 1 + bytes[0] % 64;
    const bool dataOut = bytes[1] & 1;
    const std::span<const std::uint8_t> stream(bytes + 2, size - 2);

    // Every packet the reader yields goes through every decoder.
    FuzzChannel packets(stream, chunk);
    std::string why;
    while (auto packet = packets.receive({}, why)) decodeEverything(*packet);

    // The same stream as the camera's side of one transaction.
    FuzzChannel channel(stream, chunk);
    const lumeport::PTPOperationRequest request(0x1001, 1, {});
    std::optional<lumeport::ByteBuffer> dataOutPhase;
    if (dataOut) dataOutPhase = std::vector<std::uint8_t>{0x03};
    auto result = lumeport::runPtpIpTransaction(channel, request, dataOutPhase, {}, kMaxData);
    FUZZ_CHECK(result.dataIn.size() <= kMaxData);
    if (result.response) {
        FUZZ_CHECK(result.transportUsable);
        FUZZ_CHECK(result.response->transactionID == 1);
    } else {
        FUZZ_CHECK(!result.transportUsable);
        FUZZ_CHECK(!result.failure.empty());
    }
    return 0;
}
