#pragma once

// PTP containers in the USB bulk layout (little-endian): length (4), type
// (2), code (2), transaction ID (4), then parameters or payload. The
// command, response and event containers that cross the camera seam use
// this layout whatever the transport; this is the one place that writes
// and reads it.

#include "ptp/byte_buffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumeport {

enum class PTPContainerType : std::uint16_t {
    Command = 1,
    Data = 2,
    Response = 3,
    Event = 4,
};

inline constexpr std::size_t kPTPContainerHeaderLength = 12;
inline constexpr std::size_t kPTPContainerTypeOffset = 4;
inline constexpr std::size_t kPTPContainerCodeOffset = 6;
inline constexpr std::size_t kPTPContainerTransactionIDOffset = 8;
// Command and response blocks carry at most five parameters, events three.
inline constexpr std::size_t kPTPMaxOperationParameters = 5;
inline constexpr std::size_t kPTPMaxEventParameters = 3;

// The fields of a command, response or event container, whichever it is.
struct PTPContainerBlock {
    std::uint16_t code = 0;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> parameters;

    bool operator==(const PTPContainerBlock&) const = default;
};

// A command, response or event container: the header (length 12 + 4n)
// followed by the n parameters.
ByteBuffer encodePTPBlock(PTPContainerType type, std::uint16_t code, std::uint32_t transactionID,
                          std::span<const std::uint32_t> parameters);
inline ByteBuffer encodePTPBlock(PTPContainerType type, const PTPContainerBlock& block) {
    return encodePTPBlock(type, block.code, block.transactionID, block.parameters);
}

// The header of a data container followed by the payload.
ByteBuffer encodePTPDataContainer(std::uint16_t code, std::uint32_t transactionID, ByteView payload);

// The code, transaction ID and one parameter per complete 4-byte field
// after the header, however many there are; the length and type fields are
// not examined. Absent only for data shorter than the header.
std::optional<PTPContainerBlock> readPTPContainerFields(ByteView container);

// Reads a command, response or event block of the given type. The data
// must be exactly the container: its length field equals the data's size,
// the size is the header plus whole parameters, at most maxParameters.
std::optional<PTPContainerBlock> parsePTPBlock(ByteView data, PTPContainerType type, std::size_t maxParameters);

// The unsigned 32-bit values of every complete 4-byte field after the
// header; empty for data shorter than the header.
std::vector<std::uint32_t> readContainerParameters(ByteView container);

} // namespace lumeport
