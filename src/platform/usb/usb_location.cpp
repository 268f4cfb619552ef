#include "platform/usb/usb_location.h"

#include <algorithm>

namespace lumeport {

std::uint32_t usbLocationID(std::uint8_t bus, std::span<const std::uint8_t> portPath)
{
    std::uint32_t location = static_cast<std::uint32_t>(bus & 0x7F) << 24;
    for (std::size_t i = 0; i < std::min<std::size_t>(portPath.size(), 6); ++i)
        location |= static_cast<std::uint32_t>(std::min<std::uint8_t>(portPath[i], 15)) << (20 - 4 * i);
    return location;
}

std::string usbLocationText(std::uint8_t bus, std::span<const std::uint8_t> portPath)
{
    std::string text = "bus " + std::to_string(bus) + " port ";
    for (std::size_t i = 0; i < portPath.size(); ++i)
        text += (i ? "." : "") + std::to_string(portPath[i]);
    return text;
}

} // namespace lumeport
