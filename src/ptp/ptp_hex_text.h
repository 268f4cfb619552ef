#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumeport {

// "0x" and the value in upper-case hexadecimal without leading zeros:
// 0 gives "0x0", 8193 gives "0x2001".
std::string hexView(std::uint32_t value);

// The hexadecimal view of each value, in order.
std::vector<std::string> hexViews(const std::vector<std::uint32_t>& values);
std::vector<std::string> hexViews(const std::vector<std::uint16_t>& values);

// The texts joined by `separator`.
std::string joined(const std::vector<std::string>& texts, const std::string& separator);

} // namespace lumeport
