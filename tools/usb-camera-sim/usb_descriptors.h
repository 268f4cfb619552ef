#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::sim {

// What the emulated camera tells the host about itself.
struct UsbIdentity {
    std::uint16_t vendorID = 0x3F5C;
    std::uint16_t productID = 0x0108;
    std::string manufacturer = "Corvane";
    // Absent: reading the product string stalls.
    std::optional<std::string> product = "Y 8";
    std::string serial = "0000001";
    bool interruptEndpoint = true;
};

// The still-image interface (class 6, subclass 1, protocol 1) with its
// endpoints in this order: bulk-in, bulk-out, interrupt-in (when there is
// one). Packet sizes and the interrupt interval differ by bus speed.
struct StillImageInterfaceLayout {
    bool interruptEndpoint = true;
    std::uint16_t bulkPacketSize = 512;
    std::uint16_t interruptPacketSize = 8;
    // Milliseconds at full speed, an exponent of 2 microframes at high speed.
    std::uint8_t interruptInterval = 9;
    // iInterface: 0 for none.
    std::uint8_t interfaceString = 0;
};
// The interface descriptor and its endpoint descriptors, as they follow a
// configuration descriptor.
std::vector<std::uint8_t> stillImageInterfaceDescriptors(const StillImageInterfaceLayout& layout);

// The device descriptor followed by the one configuration with its
// still-image interface (class 6, subclass 1, protocol 1): the bytes of the
// sysfs "descriptors" attribute.
std::vector<std::uint8_t> usbDescriptors(const UsbIdentity& identity);
// The device descriptor of a hub (for the hubs on a deep port path).
std::vector<std::uint8_t> usbHubDescriptors();
// String descriptor `index` (0: the language list), or nothing when the
// camera stalls it.
std::optional<std::vector<std::uint8_t>> usbStringDescriptor(const UsbIdentity& identity, std::uint8_t index);

} // namespace lumeport::sim
