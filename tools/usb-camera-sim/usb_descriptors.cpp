/*
 * Builds the descriptor bytes with which the emulated camera, and the hubs above it, introduce
 * themselves to a USB host. Small helpers append fields to a growing byte vector; the public
 * functions join these pieces into a device descriptor followed by one configuration. Strings are
 * served separately, by the index that the device descriptor announces. Nothing is kept between
 * calls, so equal input gives equal bytes.
 */
#include "usb_descriptors.h"

#include "usb_camera_function.h"

namespace lumeport::sim {

namespace {

// USB descriptors store 16-bit fields low byte first: 0x0200 is appended as 00 02.
void append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::vector<std::uint8_t> deviceDescriptor(std::uint8_t deviceClass, std::uint16_t vendor, std::uint16_t product,
                                           bool strings) {
    std::vector<std::uint8_t> d{18, 0x01};
    append16(d, 0x0200); // bcdUSB
    d.insert(d.end(), {deviceClass, 0, 0, 64});
    append16(d, vendor);
    append16(d, product);
    append16(d, 0x0100); // bcdDevice
    // The string indexes 1, 2 and 3 must agree with the cases in usbStringDescriptor(); 0 means
    // that there is no such string. The final 1 is the number of configurations.
    d.insert(d.end(), {static_cast<std::uint8_t>(strings ? 1 : 0), static_cast<std::uint8_t>(strings ? 2 : 0),
                       static_cast<std::uint8_t>(strings ? 3 : 0), 1});
    return d;
}

void endpoint(std::vector<std::uint8_t>& out, std::uint8_t address, std::uint8_t type, std::uint16_t size,
              std::uint8_t interval) {
    out.insert(out.end(), {7, 0x05, address, type});
    append16(out, size);
    out.push_back(interval);
}

} // namespace

std::vector<std::uint8_t> stillImageInterfaceDescriptors(const StillImageInterfaceLayout& layout) {
    // Must equal the number of endpoint descriptors appended below, because a host parses by this
    // count.
    const std::uint8_t endpoints = layout.interruptEndpoint ? 3 : 2;
    std::vector<std::uint8_t> out{9, 0x04, 0, 0, endpoints, 6, 1, 1, layout.interfaceString};
    endpoint(out, kBulkInEndpoint, 0x02, layout.bulkPacketSize, 0);
    endpoint(out, kBulkOutEndpoint, 0x02, layout.bulkPacketSize, 0);
    if (layout.interruptEndpoint)
        endpoint(out, kInterruptInEndpoint, 0x03, layout.interruptPacketSize, layout.interruptInterval);
    return out;
}

std::vector<std::uint8_t> usbDescriptors(const UsbIdentity& identity) {
    std::vector<std::uint8_t> out = deviceDescriptor(0, identity.vendorID, identity.productID, true);
    std::vector<std::uint8_t> config{9, 0x02, 0, 0, 1, 1, 0, 0xC0, 50};
    StillImageInterfaceLayout layout;
    layout.interruptEndpoint = identity.interruptEndpoint;
    const std::vector<std::uint8_t> interface = stillImageInterfaceDescriptors(layout);
    config.insert(config.end(), interface.begin(), interface.end());
    // The total length is known only once the interface has been appended, so its two bytes start
    // as 0 and are filled in here: 9 + 9 + 3 * 7 = 39 with an interrupt endpoint, 32 without.
    config[2] = static_cast<std::uint8_t>(config.size());
    config[3] = static_cast<std::uint8_t>(config.size() >> 8);
    out.insert(out.end(), config.begin(), config.end());
    return out;
}

std::vector<std::uint8_t> usbHubDescriptors() {
    std::vector<std::uint8_t> out = deviceDescriptor(9, 0x1D50, 0x0001, false);
    // The total length is written out as 25 here: 9 for the configuration, 9 for the interface and
    // 7 for the one endpoint.
    std::vector<std::uint8_t> config{9, 0x02, 25, 0, 1, 1, 0, 0xE0, 0};
    config.insert(config.end(), {9, 0x04, 0, 0, 1, 9, 0, 0, 0});
    endpoint(config, 0x81, 0x03, 1, 12);
    out.insert(out.end(), config.begin(), config.end());
    return out;
}

std::optional<std::vector<std::uint8_t>> usbStringDescriptor(const UsbIdentity& identity, std::uint8_t index) {
    std::optional<std::string> text;
    if (index == 0) return std::vector<std::uint8_t>{4, 0x03, 0x09, 0x04}; // US English
    if (index == 1)
        text = identity.manufacturer;
    else if (index == 2)
        text = identity.product;
    else if (index == 3)
        text = identity.serial;
    // Reached with no text for an index above 3 and for an absent product name.
    if (!text) return std::nullopt;
    // The length covers the two header bytes and two bytes per character, so "0000001" gives 16.
    // One byte holds it for up to 126 characters.
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text->size()), 0x03};
    for (char c : *text) append16(out, static_cast<std::uint8_t>(c));
    return out;
}

} // namespace lumeport::sim
