#pragma once

// PTP/IP packets: length (4, including itself), type (4), payload; all
// fields little-endian. Strings are UTF-16LE with a terminating NUL unit.

#include "ptp/ptp_container.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumeport {

enum class PtpIpPacketType : std::uint32_t {
    InitCommandRequest = 1,
    InitCommandAck = 2,
    InitEventRequest = 3,
    InitEventAck = 4,
    InitFail = 5,
    OperationRequest = 6,
    OperationResponse = 7,
    Event = 8,
    StartData = 9,
    Data = 10,
    Cancel = 11,
    EndData = 12,
    ProbeRequest = 13,
    ProbeResponse = 14,
};

// The data-phase field of an operation request.
enum class PtpIpDataPhase : std::uint32_t {
    NoneOrIn = 1,
    Out = 2,
};

inline constexpr std::size_t kPtpIpHeaderSize = 8;
inline constexpr std::uint32_t kPtpIpProtocolVersion = 0x00010000;
inline constexpr std::uint64_t kPtpIpUnknownDataLength = 0xFFFFFFFFFFFFFFFFull;
// The largest packet accepted: a data packet of a live-view frame is far
// smaller; anything larger is treated as a broken stream.
inline constexpr std::size_t kPtpIpMaxPacketSize = 8u * 1024u * 1024u;

using PtpIpGuid = std::array<std::uint8_t, 16>;

struct PtpIpPacket {
    PtpIpPacketType type{};
    std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> encodePtpIpPacket(PtpIpPacketType type, std::span<const std::uint8_t> payload);

// Splits a byte stream into packets. Bytes are fed as they arrive; a
// length field below the header size or above the limit poisons the
// reader for good (the stream cannot be resynchronised).
class PtpIpPacketReader {
public:
    explicit PtpIpPacketReader(std::size_t maxPacketSize = kPtpIpMaxPacketSize) : maxPacketSize_(maxPacketSize) {}

    void feed(std::span<const std::uint8_t> bytes);
    // The next complete packet, if one is there.
    std::optional<PtpIpPacket> next();
    bool isBroken() const { return broken_; }
    // Bytes buffered towards the next packet.
    std::size_t bufferedSize() const { return buffer_.size(); }

private:
    std::size_t maxPacketSize_;
    std::vector<std::uint8_t> buffer_;
    std::size_t consumed_ = 0;
    bool broken_ = false;
};

// Payloads.
std::vector<std::uint8_t> encodeUtf16String(const std::string& text);
// Reads a NUL-terminated UTF-16LE string at offset; nullopt when no NUL
// unit is found before the end. `length` receives the bytes read.
std::optional<std::string> decodeUtf16String(std::span<const std::uint8_t> data, std::size_t offset,
                                             std::size_t& length);

struct PtpIpInitCommandRequest {
    PtpIpGuid guid{};
    std::string friendlyName;
    std::uint32_t protocolVersion = kPtpIpProtocolVersion;
};
struct PtpIpInitCommandAck {
    std::uint32_t connectionNumber = 0;
    PtpIpGuid guid{};
    std::string friendlyName;
    std::uint32_t protocolVersion = kPtpIpProtocolVersion;
};
struct PtpIpOperationRequest {
    PtpIpDataPhase dataPhase = PtpIpDataPhase::NoneOrIn;
    std::uint16_t code = 0;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> parameters;
};
// Operation responses and events carry the fields of a PTP container
// block: code (2), transaction ID (4), parameters.
struct PtpIpStartData {
    std::uint32_t transactionID = 0;
    std::uint64_t totalLength = 0;
};
// Data and end-data packets.
struct PtpIpDataChunk {
    std::uint32_t transactionID = 0;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> encode(const PtpIpInitCommandRequest& request);
std::vector<std::uint8_t> encode(const PtpIpInitCommandAck& ack);
std::vector<std::uint8_t> encodeInitEventRequest(std::uint32_t connectionNumber);
std::vector<std::uint8_t> encodeInitFail(std::uint32_t reason);
std::vector<std::uint8_t> encode(const PtpIpOperationRequest& request);
std::vector<std::uint8_t> encodeOperationBlock(PtpIpPacketType type, const PTPContainerBlock& block);
std::vector<std::uint8_t> encode(const PtpIpStartData& start);
std::vector<std::uint8_t> encodeDataChunk(PtpIpPacketType type, std::uint32_t transactionID,
                                          std::span<const std::uint8_t> bytes);

std::optional<PtpIpInitCommandRequest> decodeInitCommandRequest(const PtpIpPacket& packet);
std::optional<PtpIpInitCommandAck> decodeInitCommandAck(const PtpIpPacket& packet);
std::optional<std::uint32_t> decodeInitEventRequest(const PtpIpPacket& packet);
std::optional<PtpIpOperationRequest> decodeOperationRequest(const PtpIpPacket& packet);
// At most maxParameters parameters (five for responses, three for events).
std::optional<PTPContainerBlock> decodeOperationBlock(const PtpIpPacket& packet, std::size_t maxParameters);
std::optional<PtpIpStartData> decodeStartData(const PtpIpPacket& packet);
std::optional<PtpIpDataChunk> decodeDataChunk(const PtpIpPacket& packet);
std::optional<std::uint32_t> decodeTransactionOnly(const PtpIpPacket& packet);

} // namespace lumeport
