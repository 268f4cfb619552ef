#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumeport::testing_support {

// The data-in phase of GetDeviceInfo as a camera sends it, with the given
// manufacturer and model strings.
std::vector<std::uint8_t> deviceInfoBytes(std::string_view manufacturer, std::string_view model);

// A response container (type 3) with the given code and no parameters.
std::vector<std::uint8_t> responseContainer(std::uint16_t code, std::uint32_t transactionID = 1);

} // namespace lumeport::testing_support
