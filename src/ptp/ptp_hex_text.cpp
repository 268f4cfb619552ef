/*
 * Formats numbers as hexadecimal text and joins texts into one line, for the record types and
 * their shared description.
 */
#include "ptp/ptp_hex_text.h"

#include <cstdio>

namespace lumeport {

std::string hexView(std::uint32_t value) {
    // The longest result, "0xFFFFFFFF", takes 11 bytes with its NUL, so no 32-bit value is
    // truncated.
    char digits[16];
    std::snprintf(digits, sizeof digits, "0x%X", static_cast<unsigned>(value));
    return digits;
}

std::vector<std::string> hexViews(const std::vector<std::uint32_t>& values) {
    std::vector<std::string> views;
    views.reserve(values.size());
    for (std::uint32_t value : values) views.push_back(hexView(value));
    return views;
}

std::vector<std::string> hexViews(const std::vector<std::uint16_t>& values) {
    std::vector<std::string> views;
    views.reserve(values.size());
    for (std::uint16_t value : values) views.push_back(hexView(value));
    return views;
}

std::string joined(const std::vector<std::string>& texts, const std::string& separator) {
    std::string result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator goes before each text but the first, so an empty list gives "" and a
        // single text stands alone.
        if (i > 0) result += separator;
        result += texts[i];
    }
    return result;
}

} // namespace lumeport
