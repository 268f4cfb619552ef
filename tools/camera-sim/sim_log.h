#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace lumeport::sim {

// Appends one JSON line for an operation the camera received, the same
// whatever transport carried it; absent response: the camera dropped the
// connection instead of answering.
void writeSimOperation(std::FILE* log, std::int64_t timeMs, std::uint32_t connection, std::uint16_t code,
                       std::uint32_t transactionID, const std::vector<std::uint32_t>& parameters,
                       const std::optional<std::vector<std::uint8_t>>& dataOut, std::optional<std::uint16_t> response);

} // namespace lumeport::sim
