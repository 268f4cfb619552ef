/*
 * Converts PTP containers to and from little-endian bytes. Both encoders write the same 12-byte
 * header through the append helpers, which add at the end, so the order of the calls is the byte
 * layout. parsePtpBlock() reverses encodePtpBlock() with the read helpers at fixed offsets and
 * gives nothing unless size, length field and type agree. No state is kept between calls.
 */
#include "platform/camera/ptp_container.h"

namespace lumeport {

// The read helpers do not check bounds: the caller must make sure that the whole value lies inside
// data.
std::uint16_t readLE16(std::span<const std::uint8_t> data, std::size_t offset)
{
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

std::uint32_t readLE32(std::span<const std::uint8_t> data, std::size_t offset)
{
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<std::uint32_t>(data[offset]) | (static_cast<std::uint32_t>(data[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(data[offset + 2]) << 16) | (static_cast<std::uint32_t>(data[offset + 3]) << 24);
}

std::uint64_t readLE64(std::span<const std::uint8_t> data, std::size_t offset)
{
    return static_cast<std::uint64_t>(readLE32(data, offset)) |
           (static_cast<std::uint64_t>(readLE32(data, offset + 4)) << 32);
}

void appendLE16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendLE64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    appendLE32(out, static_cast<std::uint32_t>(value));
    appendLE32(out, static_cast<std::uint32_t>(value >> 32));
}

std::vector<std::uint8_t> encodePtpBlock(PtpContainerType type, const PtpOperationBlock& block)
{
    std::vector<std::uint8_t> out;
    out.reserve(kPtpContainerHeaderSize + 4 * block.parameters.size());
    // The length counts the header too: two parameters give 12 + 4 * 2 = 20.
    appendLE32(out, static_cast<std::uint32_t>(kPtpContainerHeaderSize + 4 * block.parameters.size()));
    appendLE16(out, static_cast<std::uint16_t>(type));
    appendLE16(out, block.code);
    appendLE32(out, block.transactionID);
    for (std::uint32_t parameter : block.parameters)
        appendLE32(out, parameter);
    return out;
}

std::vector<std::uint8_t> encodePtpDataContainer(std::uint16_t code, std::uint32_t transactionID,
                                                 std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> out;
    out.reserve(kPtpContainerHeaderSize + payload.size());
    appendLE32(out, static_cast<std::uint32_t>(kPtpContainerHeaderSize + payload.size()));
    appendLE16(out, static_cast<std::uint16_t>(PtpContainerType::Data));
    appendLE16(out, code);
    appendLE32(out, transactionID);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<PtpOperationBlock> parsePtpBlock(std::span<const std::uint8_t> data, PtpContainerType type,
                                               std::size_t maxParameters)
{
    // The size test comes first, since the unsigned subtraction would wrap for data shorter than a
    // header. A size of 20 passes as two parameters, while 14 leaves a remainder of 2 and is
    // rejected.
    if (data.size() < kPtpContainerHeaderSize || (data.size() - kPtpContainerHeaderSize) % 4 != 0)
        return std::nullopt;
    const std::size_t count = (data.size() - kPtpContainerHeaderSize) / 4;
    if (count > maxParameters || readLE32(data, 0) != data.size() ||
        readLE16(data, 4) != static_cast<std::uint16_t>(type))
        return std::nullopt;
    PtpOperationBlock block;
    block.code = readLE16(data, 6);
    block.transactionID = readLE32(data, 8);
    for (std::size_t i = 0; i < count; ++i)
        block.parameters.push_back(readLE32(data, kPtpContainerHeaderSize + 4 * i));
    return block;
}

} // namespace lumeport
