/*
 * Runs one PTP operation over a PTP/IP channel and converts event packets to PTP containers.
 * runPtpIpTransaction sends the request and the data-out phase, if there is one, then reads
 * packets until the operation response arrives. One deadline covers all of it and is not renewed
 * by incoming packets. Packets of another transaction and event packets end it with a failure, so
 * transactions on a channel must run one after another and events need a channel of their own.
 */
#include "platform/ptpip/ptpip_transaction.h"

#include <algorithm>

namespace lumeport {

namespace {

// Data-out phases go in packets of at most this many payload bytes.
constexpr std::size_t kDataOutChunk = 64 * 1024;

PtpTransactionResult broken(const std::string& why) { return PtpTransactionResult::failed(why, false); }

} // namespace

PtpTransactionResult runPtpIpTransaction(PtpIpChannel& channel, const PTPOperationRequest& operation,
                                         const std::optional<ByteBuffer>& dataOut,
                                         PtpIpChannel::Clock::time_point deadline, std::size_t maxDataPhase) {
    const std::uint32_t tid = operation.transactionID;
    PtpIpOperationRequest request;
    // The presence of dataOut decides, not its size: an empty buffer still announces a data-out
    // phase.
    request.dataPhase = dataOut ? PtpIpDataPhase::Out : PtpIpDataPhase::NoneOrIn;
    request.code = operation.operationCode;
    request.transactionID = tid;
    request.parameters = operation.parameters;
    if (!channel.send(encode(request), deadline)) return broken("sending the operation request failed");

    if (dataOut) {
        const std::vector<std::uint8_t>& out = *dataOut;
        if (!channel.send(encode(PtpIpStartData{tid, out.size()}), deadline))
            return broken("sending the data-out phase failed");
        std::size_t offset = 0;
        // The body runs at least once, so an empty buffer still sends the EndData packet that
        // closes the phase.
        do {
            const std::size_t size = std::min(kDataOutChunk, out.size() - offset);
            // 150000 bytes go as two Data packets of 65536 and an EndData packet of 18928; exactly
            // 65536 bytes go as a single EndData packet.
            const bool last = offset + size == out.size();
            auto chunk = std::span(out).subspan(offset, size);
            if (!channel.send(encodeDataChunk(last ? PtpIpPacketType::EndData : PtpIpPacketType::Data, tid, chunk),
                              deadline))
                return broken("sending the data-out phase failed");
            offset += size;
        } while (offset < out.size());
    }

    PtpTransactionResult result;
    // inData holds between StartData and EndData; dataDone then keeps a second data phase from
    // starting.
    bool inData = false;
    bool dataDone = false;
    std::uint64_t announced = 0;
    for (;;) {
        std::string why;
        std::optional<PtpIpPacket> packet = channel.receive(deadline, why);
        if (!packet) return broken(why);
        switch (packet->type) {
            case PtpIpPacketType::StartData: {
                auto start = decodeStartData(*packet);
                if (!start || start->transactionID != tid || inData || dataDone || dataOut)
                    return broken("unexpected start of data");
                // Tested before the reserve below, so an announced length cannot claim more memory
                // than maxDataPhase.
                if (start->totalLength != kPtpIpUnknownDataLength && start->totalLength > maxDataPhase)
                    return broken("data phase too large");
                announced = start->totalLength;
                inData = true;
                if (announced != kPtpIpUnknownDataLength) result.dataIn.reserve(static_cast<std::size_t>(announced));
                break;
            }
            case PtpIpPacketType::Data:
            case PtpIpPacketType::EndData: {
                auto chunk = decodeDataChunk(*packet);
                if (!chunk || chunk->transactionID != tid || !inData) return broken("unexpected data packet");
                const std::uint64_t limit = announced == kPtpIpUnknownDataLength ? maxDataPhase : announced;
                // The data held never exceeds limit, so the subtraction cannot wrap. With 100
                // bytes announced and 90 held, a chunk of 11 is refused.
                if (chunk->bytes.size() > limit - result.dataIn.size()) return broken("more data than announced");
                result.dataIn.insert(result.dataIn.end(), chunk->bytes.begin(), chunk->bytes.end());
                if (packet->type == PtpIpPacketType::EndData) {
                    // When the length was announced as unknown there is nothing to compare, and
                    // EndData alone marks the end.
                    if (announced != kPtpIpUnknownDataLength && result.dataIn.size() != announced)
                        return broken("less data than announced");
                    inData = false;
                    dataDone = true;
                }
                break;
            }
            case PtpIpPacketType::OperationResponse: {
                auto block = decodeOperationBlock(*packet, kPTPMaxOperationParameters);
                if (!block || block->transactionID != tid) return broken("malformed operation response");
                // A response may come without any data phase, but not before a started one has
                // ended.
                if (inData) return broken("response inside an unfinished data phase");
                // The response code is not judged here: a camera's error code is also returned as
                // a result, for the caller to examine.
                result.response = PTPOperationResponse{block->code, block->transactionID, std::move(block->parameters)};
                return result;
            }
            case PtpIpPacketType::ProbeRequest:
                // A keep-alive probe may arrive between packets.
                if (!channel.send(encodePtpIpPacket(PtpIpPacketType::ProbeResponse, {}), deadline))
                    return broken("answering a probe failed");
                // A probe leaves the data state untouched, so it may also arrive in the middle of
                // a data phase.
                break;
            case PtpIpPacketType::Cancel: return broken("the camera cancelled the transaction");
            default:
                return broken("unexpected packet type " + std::to_string(static_cast<std::uint32_t>(packet->type)));
        }
    }
}

std::optional<std::vector<std::uint8_t>> ptpIpEventToContainer(const PtpIpPacket& packet) {
    // decodeOperationBlock does not check the type, and a response with few parameters would pass
    // it as an event.
    if (packet.type != PtpIpPacketType::Event) return std::nullopt;
    auto block = decodeOperationBlock(packet, kPTPMaxEventParameters);
    if (!block) return std::nullopt;
    return encodePTPBlock(PTPContainerType::Event, *block);
}

} // namespace lumeport
