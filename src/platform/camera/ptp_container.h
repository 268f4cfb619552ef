#pragma once

// PTP containers in the USB bulk layout (little-endian): length (4), type
// (2), code (2), transaction ID (4), then parameters or payload. The
// command, response and event containers that cross the camera seam use
// this layout whatever the transport.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumeport {

enum class PtpContainerType : std::uint16_t {
    Command = 1,
    Data = 2,
    Response = 3,
    Event = 4,
};

inline constexpr std::size_t kPtpContainerHeaderSize = 12;
// Command and response blocks carry at most five parameters.
inline constexpr std::size_t kPtpMaxOperationParameters = 5;

// A command, response or event block.
struct PtpOperationBlock {
    std::uint16_t code = 0;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> parameters;
};

std::vector<std::uint8_t> encodePtpBlock(PtpContainerType type, const PtpOperationBlock& block);

// The header of a data container followed by the payload.
std::vector<std::uint8_t> encodePtpDataContainer(std::uint16_t code, std::uint32_t transactionID,
                                                 std::span<const std::uint8_t> payload);

// Reads a command, response or event block of the given type. The data
// must be exactly the container: its length field equals the data's size,
// the size is the header plus whole parameters, at most maxParameters.
std::optional<PtpOperationBlock> parsePtpBlock(std::span<const std::uint8_t> data, PtpContainerType type,
                                               std::size_t maxParameters);

// Little-endian helpers shared by the transports.
std::uint16_t readLE16(std::span<const std::uint8_t> data, std::size_t offset);
std::uint32_t readLE32(std::span<const std::uint8_t> data, std::size_t offset);
std::uint64_t readLE64(std::span<const std::uint8_t> data, std::size_t offset);
void appendLE16(std::vector<std::uint8_t>& out, std::uint16_t value);
void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t value);
void appendLE64(std::vector<std::uint8_t>& out, std::uint64_t value);

} // namespace lumeport
