#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumeport {

// Bytes exchanged with a camera: containers, data-in and data-out phases.
using ByteBuffer = std::vector<std::uint8_t>;
// A read-only view of camera bytes. Everything that parses camera data takes
// one of these and never reads outside it.
using ByteView = std::span<const std::uint8_t>;

// True when `count` bytes starting at `offset` lie inside `data`.
inline bool containsRange(ByteView data, std::size_t offset, std::size_t count) {
    return offset <= data.size() && count <= data.size() - offset;
}

// The unsigned value at `offset`, which the caller has already checked to
// lie inside the data.
template <std::unsigned_integral T>
T readLittleEndianUnchecked(ByteView data, std::size_t offset) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<T>(data[offset + i]) << (8 * i));
    }
    return value;
}

// The little-endian unsigned value at `offset`; absent when it does not fit.
template <std::unsigned_integral T>
std::optional<T> readLittleEndian(ByteView data, std::size_t offset) {
    if (!containsRange(data, offset, sizeof(T))) return std::nullopt;
    return readLittleEndianUnchecked<T>(data, offset);
}

template <std::unsigned_integral T>
void appendLittleEndian(ByteBuffer& buffer, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        buffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

} // namespace lumeport
