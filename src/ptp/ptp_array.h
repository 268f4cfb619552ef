#pragma once

#include "ptp/byte_buffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumeport {

// A PTP array is an unsigned 32-bit little-endian count C followed by C
// little-endian elements.

// The number of bytes the array at `offset` occupies, 4 + C x elementSize;
// absent when the count lies outside the data.
inline std::optional<std::size_t> ptpArrayLength(ByteView data, std::size_t offset, std::size_t elementSize) {
    const auto count = readLittleEndian<std::uint32_t>(data, offset);
    if (!count) return std::nullopt;
    return 4 + std::size_t{*count} * elementSize;
}

// The elements of the array at `offset`; absent when the announced elements
// run past the end of the data (checked before anything is allocated).
template <std::unsigned_integral Element>
std::optional<std::vector<Element>> toPTPArray(ByteView data, std::size_t offset) {
    const auto length = ptpArrayLength(data, offset, sizeof(Element));
    if (!length || !containsRange(data, offset, *length)) return std::nullopt;
    const std::size_t count = (*length - 4) / sizeof(Element);
    std::vector<Element> elements;
    elements.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        elements.push_back(readLittleEndianUnchecked<Element>(data, offset + 4 + k * sizeof(Element)));
    }
    return elements;
}

template <std::unsigned_integral Element>
void appendPTPArray(ByteBuffer& buffer, const std::vector<Element>& elements) {
    appendLittleEndian(buffer, static_cast<std::uint32_t>(elements.size()));
    for (Element element : elements) appendLittleEndian(buffer, element);
}

} // namespace lumeport
