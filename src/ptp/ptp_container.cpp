/*
 * Writes and reads the container layout, with one header writer shared by both encoders. Reading
 * comes in two strengths: the strict parser checks size, length field and type, then hands over to
 * the lenient field reader, which needs only a complete header. Unchecked reads are used
 * throughout, so each function tests the size before it reads.
 */
#include "ptp/ptp_container.h"

namespace lumeport {

namespace {

// `length` counts the header as well as what follows it. The order of the appends is the wire
// layout and must match the offset constants used for reading.
void appendHeader(ByteBuffer& out, std::size_t length, PTPContainerType type, std::uint16_t code,
                  std::uint32_t transactionID) {
    appendLittleEndian(out, static_cast<std::uint32_t>(length));
    appendLittleEndian(out, static_cast<std::uint16_t>(type));
    appendLittleEndian(out, code);
    appendLittleEndian(out, transactionID);
}

} // namespace

ByteBuffer encodePTPBlock(PTPContainerType type, std::uint16_t code, std::uint32_t transactionID,
                          std::span<const std::uint32_t> parameters) {
    // Two parameters give 12 + 4 * 2 = 20.
    const std::size_t length = kPTPContainerHeaderLength + 4 * parameters.size();
    ByteBuffer out;
    out.reserve(length);
    appendHeader(out, length, type, code, transactionID);
    for (std::uint32_t parameter : parameters) appendLittleEndian(out, parameter);
    return out;
}

ByteBuffer encodePTPDataContainer(std::uint16_t code, std::uint32_t transactionID, ByteView payload) {
    const std::size_t length = kPTPContainerHeaderLength + payload.size();
    ByteBuffer out;
    out.reserve(length);
    appendHeader(out, length, PTPContainerType::Data, code, transactionID);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<PTPContainerBlock> parsePTPBlock(ByteView data, PTPContainerType type, std::size_t maxParameters) {
    // The size test comes first because the subtraction is unsigned and would wrap for data
    // shorter than the header. A size of 14 leaves 2 bytes over and is rejected.
    if (data.size() < kPTPContainerHeaderLength || (data.size() - kPTPContainerHeaderLength) % 4 != 0)
        return std::nullopt;
    const std::size_t count = (data.size() - kPTPContainerHeaderLength) / 4;
    if (count > maxParameters || readLittleEndianUnchecked<std::uint32_t>(data, 0) != data.size() ||
        readLittleEndianUnchecked<std::uint16_t>(data, kPTPContainerTypeOffset) != static_cast<std::uint16_t>(type))
        return std::nullopt;
    return readPTPContainerFields(data);
}

std::optional<PTPContainerBlock> readPTPContainerFields(ByteView container) {
    if (container.size() < kPTPContainerHeaderLength) return std::nullopt;
    PTPContainerBlock block;
    block.code = readLittleEndianUnchecked<std::uint16_t>(container, kPTPContainerCodeOffset);
    block.transactionID = readLittleEndianUnchecked<std::uint32_t>(container, kPTPContainerTransactionIDOffset);
    block.parameters = readContainerParameters(container);
    return block;
}

std::vector<std::uint32_t> readContainerParameters(ByteView container) {
    std::vector<std::uint32_t> parameters;
    if (container.size() < kPTPContainerHeaderLength) return parameters;
    // Division drops an incomplete last field: 22 bytes leave 10 after the header, which gives 2
    // parameters and ignores the last 2 bytes.
    const std::size_t count = (container.size() - kPTPContainerHeaderLength) / 4;
    parameters.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        parameters.push_back(readLittleEndianUnchecked<std::uint32_t>(container, kPTPContainerHeaderLength + 4 * i));
    }
    return parameters;
}

} // namespace lumeport
