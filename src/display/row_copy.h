#pragma once

#include <cstddef>
#include <cstdint>

namespace lumeport {

// Copies rows rows of rowBytes bytes each from source, whose rows are
// sourceStride apart, to destination, whose rows are destinationStride apart.
void copyRows(std::uint8_t* destination, std::size_t destinationStride, const std::uint8_t* source,
              std::size_t sourceStride, std::size_t rowBytes, std::size_t rows);

// copyRows for a destination another process reads next (a client's buffer):
// the rows are written with streaming stores that go around this core's
// cache, so the copy neither reads the destination's lines first nor evicts
// what this process still needs. The bytes written are those of copyRows.
void copyRowsForAnotherProcess(std::uint8_t* destination, std::size_t destinationStride, const std::uint8_t* source,
                               std::size_t sourceStride, std::size_t rowBytes, std::size_t rows);

} // namespace lumeport
