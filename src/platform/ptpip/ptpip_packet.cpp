/*
 * Builds and takes apart PTP/IP packets in memory, without doing any I/O. The encoders fill a
 * payload in wire order and pass it to encodePtpIpPacket, which puts the length and type in front.
 * In the other direction PtpIpPacketReader gathers stream bytes and cuts them into packets, and
 * the decoders turn a packet's payload into fields. A decoder checks the payload size before it
 * reads and answers nullopt when the size does not fit, so encoder and decoder of one packet must
 * change together.
 */
#include "platform/ptpip/ptpip_packet.h"

#include "ptp/ptp_container.h"

#include <cstring>

namespace lumeport {

namespace {

void appendGuid(std::vector<std::uint8_t>& out, const PtpIpGuid& guid) {
    out.insert(out.end(), guid.begin(), guid.end());
}

// Does no bounds check: the caller must have made sure that 16 bytes follow offset.
PtpIpGuid readGuid(std::span<const std::uint8_t> data, std::size_t offset) {
    PtpIpGuid guid{};
    std::memcpy(guid.data(), data.data() + offset, guid.size());
    return guid;
}

// Splits the code point into six-bit groups behind a lead byte that tells the length: 0xE9 becomes
// C3 A9. Surrogate values are not filtered here; decodeUtf16String replaces them before it calls.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The GUID, friendly name and protocol version both handshake packets carry
// from `offset` on; the version fills the last four bytes of the payload.
bool readPeerIdentity(std::span<const std::uint8_t> payload, std::size_t offset, PtpIpGuid& guid, std::string& name,
                      std::uint32_t& version) {
    // The smallest identity is the GUID, an empty name that is just its NUL unit, and the version.
    if (payload.size() < offset + 16 + 2 + 4) return false;
    guid = readGuid(payload, offset);
    std::size_t length = 0;
    // The last four bytes are hidden from the string decoder so that a name without a NUL cannot
    // end inside the version. Version 0x00010000 starts with two zero bytes on the wire, which
    // would otherwise pass for the terminator.
    auto text = decodeUtf16String(payload.first(payload.size() - 4), offset + 16, length);
    if (!text) return false;
    name = std::move(*text);
    // length includes the NUL, and the name ended before the last four bytes, so four bytes are
    // left to read here.
    version = readLittleEndianUnchecked<std::uint32_t>(payload, offset + 16 + length);
    return true;
}

} // namespace

std::vector<std::uint8_t> encodePtpIpPacket(PtpIpPacketType type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(kPtpIpHeaderSize + payload.size());
    appendLittleEndian<std::uint32_t>(out, static_cast<std::uint32_t>(kPtpIpHeaderSize + payload.size()));
    appendLittleEndian<std::uint32_t>(out, static_cast<std::uint32_t>(type));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void PtpIpPacketReader::feed(std::span<const std::uint8_t> bytes) {
    if (broken_) return;
    // Drop what earlier packets used before the buffer grows again.
    if (consumed_ > 0) {
        // Used bytes are erased here and not in next(), so taking several packets out of one feed
        // moves the remaining bytes only once.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// One feed can complete several packets, so callers repeat this until it returns nullopt. That
// result means either that more bytes are needed or that the stream is broken; isBroken() tells
// which.
std::optional<PtpIpPacket> PtpIpPacketReader::next() {
    if (broken_) return std::nullopt;
    std::span<const std::uint8_t> pending(buffer_.data() + consumed_, buffer_.size() - consumed_);
    if (pending.size() < 4) return std::nullopt;
    const std::uint32_t length = readLittleEndianUnchecked<std::uint32_t>(pending, 0);
    // The length is judged as soon as its four bytes are in, before the body is waited for, so an
    // oversized packet is never collected. A length below the header size would also make the
    // payload range below run backwards.
    if (length < kPtpIpHeaderSize || length > maxPacketSize_) {
        broken_ = true;
        buffer_.clear();
        consumed_ = 0;
        return std::nullopt;
    }
    if (pending.size() < length) return std::nullopt;
    PtpIpPacket packet;
    // The number is not checked against the known types; an unknown one is passed on for the
    // receiver to refuse.
    packet.type = static_cast<PtpIpPacketType>(readLittleEndianUnchecked<std::uint32_t>(pending, 4));
    packet.payload.assign(pending.begin() + kPtpIpHeaderSize, pending.begin() + length);
    // The packet is only marked as used. With 20 bytes buffered and a packet of 12, consumed_
    // becomes 12 and the other 8 stay pending for the next call.
    consumed_ += length;
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    }
    return packet;
}

std::vector<std::uint8_t> encodeUtf16String(const std::string& text) {
    std::vector<std::uint8_t> out;
    // Names are plain ASCII; other bytes are carried as Latin-1 units.
    for (unsigned char c : text) appendLittleEndian<std::uint16_t>(out, c);
    // An empty name is therefore two zero bytes, never an empty field.
    appendLittleEndian<std::uint16_t>(out, 0);
    return out;
}

std::optional<std::string> decodeUtf16String(std::span<const std::uint8_t> data, std::size_t offset,
                                             std::size_t& length) {
    std::string text;
    std::size_t position = offset;
    // Only whole units are read: a single odd byte at the end, or an offset past the end, leads to
    // nullopt.
    while (position + 2 <= data.size()) {
        std::uint32_t unit = readLittleEndianUnchecked<std::uint16_t>(data, position);
        position += 2;
        if (unit == 0) {
            // Counts the NUL as well, so offset + length is where the next field starts. It is set
            // only on success.
            length = position - offset;
            return text;
        }
        if (unit >= 0xD800 && unit < 0xDC00 && position + 2 <= data.size()) {
            // The second unit is looked at without moving position. If it is not a low surrogate,
            // the next round decodes it as a character of its own.
            const std::uint32_t low = readLittleEndianUnchecked<std::uint16_t>(data, position);
            if (low >= 0xDC00 && low < 0xE000) {
                position += 2;
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        // A surrogate without its partner becomes the replacement character, since UTF-8 has no
        // valid form for it.
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
        appendUtf8(text, unit);
    }
    return std::nullopt;
}

std::vector<std::uint8_t> encode(const PtpIpInitCommandRequest& request) {
    std::vector<std::uint8_t> payload;
    appendGuid(payload, request.guid);
    auto name = encodeUtf16String(request.friendlyName);
    payload.insert(payload.end(), name.begin(), name.end());
    appendLittleEndian<std::uint32_t>(payload, request.protocolVersion);
    return encodePtpIpPacket(PtpIpPacketType::InitCommandRequest, payload);
}

std::vector<std::uint8_t> encode(const PtpIpInitCommandAck& ack) {
    std::vector<std::uint8_t> payload;
    // The connection number comes first, which is why decodeInitCommandAck reads the identity from
    // offset 4.
    appendLittleEndian<std::uint32_t>(payload, ack.connectionNumber);
    appendGuid(payload, ack.guid);
    auto name = encodeUtf16String(ack.friendlyName);
    payload.insert(payload.end(), name.begin(), name.end());
    appendLittleEndian<std::uint32_t>(payload, ack.protocolVersion);
    return encodePtpIpPacket(PtpIpPacketType::InitCommandAck, payload);
}

std::vector<std::uint8_t> encodeInitEventRequest(std::uint32_t connectionNumber) {
    std::vector<std::uint8_t> payload;
    appendLittleEndian<std::uint32_t>(payload, connectionNumber);
    return encodePtpIpPacket(PtpIpPacketType::InitEventRequest, payload);
}

std::vector<std::uint8_t> encodeInitFail(std::uint32_t reason) {
    std::vector<std::uint8_t> payload;
    appendLittleEndian<std::uint32_t>(payload, reason);
    return encodePtpIpPacket(PtpIpPacketType::InitFail, payload);
}

std::vector<std::uint8_t> encode(const PtpIpOperationRequest& request) {
    std::vector<std::uint8_t> payload;
    appendLittleEndian<std::uint32_t>(payload, static_cast<std::uint32_t>(request.dataPhase));
    appendLittleEndian<std::uint16_t>(payload, request.code);
    appendLittleEndian<std::uint32_t>(payload, request.transactionID);
    // No parameter count is written; the receiver works it out from the packet length. The number
    // is not limited here, but decodeOperationRequest refuses more than
    // kPTPMaxOperationParameters.
    for (std::uint32_t parameter : request.parameters) appendLittleEndian<std::uint32_t>(payload, parameter);
    return encodePtpIpPacket(PtpIpPacketType::OperationRequest, payload);
}

// Responses and events share this layout, so the caller names the type.
std::vector<std::uint8_t> encodeOperationBlock(PtpIpPacketType type, const PTPContainerBlock& block) {
    std::vector<std::uint8_t> payload;
    appendLittleEndian<std::uint16_t>(payload, block.code);
    appendLittleEndian<std::uint32_t>(payload, block.transactionID);
    for (std::uint32_t parameter : block.parameters) appendLittleEndian<std::uint32_t>(payload, parameter);
    return encodePtpIpPacket(type, payload);
}

std::vector<std::uint8_t> encode(const PtpIpStartData& start) {
    std::vector<std::uint8_t> payload;
    appendLittleEndian<std::uint32_t>(payload, start.transactionID);
    appendLittleEndian<std::uint64_t>(payload, start.totalLength);
    return encodePtpIpPacket(PtpIpPacketType::StartData, payload);
}

std::vector<std::uint8_t> encodeDataChunk(PtpIpPacketType type, std::uint32_t transactionID,
                                          std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> payload;
    payload.reserve(4 + bytes.size());
    appendLittleEndian<std::uint32_t>(payload, transactionID);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return encodePtpIpPacket(type, payload);
}

std::optional<PtpIpInitCommandRequest> decodeInitCommandRequest(const PtpIpPacket& packet) {
    PtpIpInitCommandRequest request;
    if (packet.type != PtpIpPacketType::InitCommandRequest ||
        !readPeerIdentity(packet.payload, 0, request.guid, request.friendlyName, request.protocolVersion))
        return std::nullopt;
    return request;
}

std::optional<PtpIpInitCommandAck> decodeInitCommandAck(const PtpIpPacket& packet) {
    PtpIpInitCommandAck ack;
    if (packet.type != PtpIpPacketType::InitCommandAck ||
        !readPeerIdentity(packet.payload, 4, ack.guid, ack.friendlyName, ack.protocolVersion))
        return std::nullopt;
    // readPeerIdentity has already required at least 26 bytes, so the first four exist.
    ack.connectionNumber = readLittleEndianUnchecked<std::uint32_t>(packet.payload, 0);
    return ack;
}

std::optional<std::uint32_t> decodeInitEventRequest(const PtpIpPacket& packet) {
    if (packet.type != PtpIpPacketType::InitEventRequest || packet.payload.size() != 4) return std::nullopt;
    return readLittleEndianUnchecked<std::uint32_t>(packet.payload, 0);
}

std::optional<PtpIpOperationRequest> decodeOperationRequest(const PtpIpPacket& packet) {
    const auto& p = packet.payload;
    // The fixed fields take 10 bytes and the rest must be whole parameters: 18 bytes hold two, 19
    // are refused. The size test has to come first because the unsigned subtraction would wrap for
    // a shorter payload.
    if (packet.type != PtpIpPacketType::OperationRequest || p.size() < 10 || (p.size() - 10) % 4 != 0 ||
        (p.size() - 10) / 4 > kPTPMaxOperationParameters)
        return std::nullopt;
    PtpIpOperationRequest request;
    request.dataPhase = static_cast<PtpIpDataPhase>(readLittleEndianUnchecked<std::uint32_t>(p, 0));
    request.code = readLittleEndianUnchecked<std::uint16_t>(p, 4);
    request.transactionID = readLittleEndianUnchecked<std::uint32_t>(p, 6);
    for (std::size_t offset = 10; offset < p.size(); offset += 4)
        request.parameters.push_back(readLittleEndianUnchecked<std::uint32_t>(p, offset));
    return request;
}

std::optional<PTPContainerBlock> decodeOperationBlock(const PtpIpPacket& packet, std::size_t maxParameters) {
    const auto& p = packet.payload;
    // The packet type is not looked at, so the caller must have checked it. The fixed fields take
    // 6 bytes; 14 bytes hold two parameters.
    if (p.size() < 6 || (p.size() - 6) % 4 != 0 || (p.size() - 6) / 4 > maxParameters) return std::nullopt;
    PTPContainerBlock block;
    block.code = readLittleEndianUnchecked<std::uint16_t>(p, 0);
    block.transactionID = readLittleEndianUnchecked<std::uint32_t>(p, 2);
    for (std::size_t offset = 6; offset < p.size(); offset += 4)
        block.parameters.push_back(readLittleEndianUnchecked<std::uint32_t>(p, offset));
    return block;
}

std::optional<PtpIpStartData> decodeStartData(const PtpIpPacket& packet) {
    if (packet.type != PtpIpPacketType::StartData || packet.payload.size() != 12) return std::nullopt;
    return PtpIpStartData{readLittleEndianUnchecked<std::uint32_t>(packet.payload, 0),
                          readLittleEndianUnchecked<std::uint64_t>(packet.payload, 4)};
}

std::optional<PtpIpDataChunk> decodeDataChunk(const PtpIpPacket& packet) {
    // Both types share one layout, and the caller tells the last chunk by packet.type. A payload
    // of just the transaction ID is valid and gives an empty chunk.
    if ((packet.type != PtpIpPacketType::Data && packet.type != PtpIpPacketType::EndData) || packet.payload.size() < 4)
        return std::nullopt;
    PtpIpDataChunk chunk;
    chunk.transactionID = readLittleEndianUnchecked<std::uint32_t>(packet.payload, 0);
    chunk.bytes.assign(packet.payload.begin() + 4, packet.payload.end());
    return chunk;
}

std::optional<std::uint32_t> decodeTransactionOnly(const PtpIpPacket& packet) {
    // Checks the size only; the type is left to the caller.
    if (packet.payload.size() != 4) return std::nullopt;
    return readLittleEndianUnchecked<std::uint32_t>(packet.payload, 0);
}

} // namespace lumeport
