#pragma once

#include "ptp/byte_buffer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumeport {

// A PTP string is one count byte N (UTF-16 code units, the terminating NUL
// unit included) followed by N little-endian UTF-16 code units. Texts are
// held as UTF-8.

// The number of bytes the string at `offset` occupies, 1 + 2N; absent when
// the count byte itself lies outside the data.
std::optional<std::size_t> ptpStringLength(ByteView data, std::size_t offset);

// The text of the string at `offset`, one character per code unit, the
// terminating NUL kept as a U+0000 character. A surrogate pair gives the
// character it encodes and a lone surrogate gives U+FFFD. Absent when the
// announced units run past the end of the data.
std::optional<std::string> toPTPString(ByteView data, std::size_t offset);

// The text with every U+0000 character removed.
std::string removeNullChar(std::string_view text);

// Writes `text` (UTF-8) as a PTP string with its terminating NUL unit (the
// empty text as the single count byte 0); texts
// longer than 254 code units are cut to fit the count byte.
void appendPTPString(ByteBuffer& buffer, std::string_view text);

} // namespace lumeport
