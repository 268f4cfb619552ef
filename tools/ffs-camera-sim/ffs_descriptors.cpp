#include "ffs_descriptors.h"

#include "usb_descriptors.h"

#include <linux/usb/functionfs.h>

namespace lumeport::sim {

namespace {

void append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void setLength(std::vector<std::uint8_t>& blob) {
    const auto length = static_cast<std::uint32_t>(blob.size());
    for (int i = 0; i < 4; ++i) blob[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

} // namespace

std::vector<std::uint8_t> ffsDescriptors(bool interruptEndpoint) {
    // The interrupt endpoint takes a whole event container (at most 24
    // bytes) in one short packet at either speed, so every event ends the
    // host's transfer by itself.
    StillImageInterfaceLayout fullSpeed;
    fullSpeed.interruptEndpoint = interruptEndpoint;
    fullSpeed.bulkPacketSize = 64;
    fullSpeed.interruptPacketSize = 64;
    fullSpeed.interruptInterval = 32; // ms
    fullSpeed.interfaceString = 1;
    StillImageInterfaceLayout highSpeed = fullSpeed;
    highSpeed.bulkPacketSize = 512;
    highSpeed.interruptInterval = 9; // 2^8 microframes: 32 ms
    const std::vector<std::uint8_t> fs = stillImageInterfaceDescriptors(fullSpeed);
    const std::vector<std::uint8_t> hs = stillImageInterfaceDescriptors(highSpeed);
    const std::uint32_t count = interruptEndpoint ? 4 : 3; // the interface and its endpoints

    std::vector<std::uint8_t> blob;
    append32(blob, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    append32(blob, 0); // length, set below
    append32(blob, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    append32(blob, count);
    append32(blob, count);
    blob.insert(blob.end(), fs.begin(), fs.end());
    blob.insert(blob.end(), hs.begin(), hs.end());
    setLength(blob);
    return blob;
}

std::vector<std::uint8_t> ffsStrings(const std::string& interfaceName) {
    std::vector<std::uint8_t> blob;
    append32(blob, FUNCTIONFS_STRINGS_MAGIC);
    append32(blob, 0); // length, set below
    append32(blob, 1); // strings per language
    append32(blob, 1); // languages
    append16(blob, 0x0409);
    blob.insert(blob.end(), interfaceName.begin(), interfaceName.end());
    blob.push_back(0);
    setLength(blob);
    return blob;
}

} // namespace lumeport::sim
