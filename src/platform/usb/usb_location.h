#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumeport {

// A USB attachment point as one number: the bus in the top byte, then one
// nibble per port of the path from the root hub (at most six; ports above
// 15 saturate). The top bit stays clear, which keeps USB locations apart
// from the locations given to network cameras.
std::uint32_t usbLocationID(std::uint8_t bus, std::span<const std::uint8_t> portPath);
// "bus 1 port 2.4"
std::string usbLocationText(std::uint8_t bus, std::span<const std::uint8_t> portPath);

} // namespace lumeport
