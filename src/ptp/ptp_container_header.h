#pragma once

#include "ptp/byte_buffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumeport {

// Layout of the 12-byte header shared by command, response and event
// containers: length (4), type (2), code (2), transaction ID (4).
inline constexpr std::size_t kPTPContainerHeaderLength = 12;
inline constexpr std::size_t kPTPContainerTypeOffset = 4;
inline constexpr std::size_t kPTPContainerCodeOffset = 6;
inline constexpr std::size_t kPTPContainerTransactionIDOffset = 8;

// The unsigned 32-bit values of every complete 4-byte field after the header.
inline std::vector<std::uint32_t> readContainerParameters(ByteView container) {
    std::vector<std::uint32_t> parameters;
    if (container.size() < kPTPContainerHeaderLength) return parameters;
    const std::size_t count = (container.size() - kPTPContainerHeaderLength) / 4;
    parameters.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        parameters.push_back(readLittleEndianUnchecked<std::uint32_t>(container, kPTPContainerHeaderLength + 4 * i));
    }
    return parameters;
}

} // namespace lumeport
