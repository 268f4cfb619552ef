/*
 * Builds byte sequences for tests: a PTP device info dataset and a response container without
 * parameters. Small helpers append little-endian numbers, strings and arrays to one growing
 * buffer, so the order of the calls is the layout of the result.
 */
#include "support/device_info_fixture.h"

namespace lumeport::testing_support {
namespace {

void put16(std::vector<std::uint8_t>& data, std::uint16_t value) {
    data.push_back(static_cast<std::uint8_t>(value));
    data.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& data, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putString(std::vector<std::uint8_t>& data, std::string_view text) {
    if (text.empty()) {
        data.push_back(0);
        return;
    }
    // The count includes the closing NUL: "V1.00" gives 6 and takes 1 + 6 * 2 = 13 bytes. It must
    // fit one byte, so text may have at most 254 characters.
    data.push_back(static_cast<std::uint8_t>(text.size() + 1));
    // Going through uint8_t keeps a negative char from being sign-extended into the upper byte of
    // the unit.
    for (char c : text) put16(data, static_cast<std::uint8_t>(c));
    put16(data, 0);
}

void putArray(std::vector<std::uint8_t>& data, std::initializer_list<std::uint16_t> values) {
    put32(data, static_cast<std::uint32_t>(values.size()));
    for (auto value : values) put16(data, value);
}

} // namespace

std::vector<std::uint8_t> deviceInfoBytes(std::string_view manufacturer, std::string_view model) {
    std::vector<std::uint8_t> data;
    put16(data, 100);
    put32(data, 10);
    put16(data, 100);
    putString(data, "cv.com: 1.0");
    put16(data, 0);
    putArray(data, {0x1001, 0x1002, 0x1003});
    putArray(data, {0x4002});
    putArray(data, {0xD1A2});
    putArray(data, {});
    putArray(data, {0x3801});
    putString(data, manufacturer);
    putString(data, model);
    putString(data, "V1.00");
    putString(data, "0000001");
    return data;
}

std::vector<std::uint8_t> responseContainer(std::uint16_t code, std::uint32_t transactionID) {
    std::vector<std::uint8_t> data;
    // The header alone: 4 + 2 + 2 + 4 bytes.
    put32(data, 12);
    put16(data, 3);
    put16(data, code);
    put32(data, transactionID);
    return data;
}

} // namespace lumeport::testing_support
