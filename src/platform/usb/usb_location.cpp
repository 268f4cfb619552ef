/*
 * Packs a bus number and port path into a location number when they fit, and otherwise looks the
 * point's text up in a mutex-guarded table shared by all callers in the process.
 */
#include "platform/usb/usb_location.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace lumeport {

std::uint32_t usbLocationID(std::uint8_t bus, std::span<const std::uint8_t> portPath)
{
    const bool fits = bus >= 1 && bus <= 0x7F && portPath.size() <= 6 &&
                      std::all_of(portPath.begin(), portPath.end(), [](std::uint8_t port) { return port <= 15; });
    if (fits) {
        std::uint32_t location = static_cast<std::uint32_t>(bus) << 24;
        // Bus 1 with ports 2 and 4 gives 0x01240000. The sixth port lands at shift 0, so a seventh
        // would have no nibble left.
        for (std::size_t i = 0; i < portPath.size(); ++i)
            location |= static_cast<std::uint32_t>(portPath[i]) << (20 - 4 * i);
        return location;
    }
    static std::mutex mutex;
    static std::map<std::string, std::uint32_t> assigned;
    std::lock_guard lock(mutex);
    auto [it, added] = assigned.try_emplace(usbLocationText(bus, portPath), 0);
    // try_emplace has already added the entry, so the size counts it and the first point gets 1.
    if (added)
        it->second = static_cast<std::uint32_t>(assigned.size()); // 1 .. 2^24 - 1, bus byte zero
    return it->second;
}

std::string usbLocationText(std::uint8_t bus, std::span<const std::uint8_t> portPath)
{
    std::string text = "bus " + std::to_string(bus) + " port ";
    for (std::size_t i = 0; i < portPath.size(); ++i)
        text += (i ? "." : "") + std::to_string(portPath[i]);
    return text;
}

} // namespace lumeport
