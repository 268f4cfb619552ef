#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumeport {

// A USB attachment point as one number. Where it fits (bus up to 127, at
// most six ports, each up to 15) it is the bus in the top byte, then one
// nibble per port of the path from the root hub. Other attachment points
// get numbers with a zero bus byte, which no fitting point has (buses
// count from 1), handed out once per point for the life of the process,
// so no two points share a number. The top bit stays clear, which keeps
// USB locations apart from the locations given to network cameras.
std::uint32_t usbLocationID(std::uint8_t bus, std::span<const std::uint8_t> portPath);
// "bus 1 port 2.4"
std::string usbLocationText(std::uint8_t bus, std::span<const std::uint8_t> portPath);

} // namespace lumeport
