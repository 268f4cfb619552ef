/*
 * Converts between PTP strings, which are counted UTF-16, and the UTF-8 text held by the program.
 * Reading first checks that the whole string lies inside the data, then decodes unit by unit and
 * joins surrogate pairs. Writing decodes the UTF-8 into code points, encodes them as UTF-16 up to
 * the limit of the count byte, and adds the terminating NUL. In both directions, what cannot be
 * represented becomes U+FFFD instead of failing the conversion.
 */
#include "ptp/ptp_string.h"

#include <algorithm>
#include <cstdint>

namespace lumeport {

namespace {
constexpr char32_t kReplacementCharacter = 0xFFFD;
// The largest value of the count byte, which includes the NUL unit, so 254 units remain for the
// text.
constexpr std::size_t kMaximumUnits = 255;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The ranges select one to four bytes: U+20AC falls in the third and gives E2 82 AC.
void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Code points of UTF-8 text; invalid sequences give U+FFFD.
std::u32string codePoints(std::string_view text) {
    std::u32string points;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07;
        } else {
            points += kReplacementCharacter;
            ++i;
            continue;
        }
        // The sequence runs past the end of the text, so a single U+FFFD stands for what is left
        // and decoding stops before the loop below could read outside it.
        if (i + extra >= text.size() && extra > 0) {
            points += kReplacementCharacter;
            break;
        }
        bool valid = true;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (next & 0x3F);
        }
        points += valid ? c : kReplacementCharacter;
        i += extra + 1;
    }
    return points;
}
} // namespace

std::optional<std::size_t> ptpStringLength(ByteView data, std::size_t offset) {
    if (offset >= data.size()) return std::nullopt;
    return 1 + 2 * std::size_t{data[offset]};
}

std::optional<std::string> toPTPString(ByteView data, std::size_t offset) {
    const auto length = ptpStringLength(data, offset);
    // This check covers every unit, which is what permits the unchecked reads below. A count byte
    // of 0 passes with length 1 and gives an empty text, not an absent one.
    if (!length || !containsRange(data, offset, *length)) return std::nullopt;
    const std::size_t count = (*length - 1) / 2;
    std::string text;
    text.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const auto unit = static_cast<char16_t>(readLittleEndianUnchecked<std::uint16_t>(data, offset + 1 + 2 * k));
        // A high surrogate in the last position has no partner to read and falls through to the
        // replacement below.
        if (isHighSurrogate(unit) && k + 1 < count) {
            const auto next =
                static_cast<char16_t>(readLittleEndianUnchecked<std::uint16_t>(data, offset + 1 + 2 * (k + 1)));
            if (isLowSurrogate(next)) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment
                // skips the low half, already used.
                appendUtf8(text, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{next} - 0xDC00));
                ++k;
                continue;
            }
        }
        appendUtf8(text, isHighSurrogate(unit) || isLowSurrogate(unit) ? kReplacementCharacter : char32_t{unit});
    }
    return text;
}

std::string removeNullChar(std::string_view text) {
    std::string result(text);
    // Removes NULs anywhere in the text, not just the terminator that toPTPString keeps.
    result.erase(std::remove(result.begin(), result.end(), '\0'), result.end());
    return result;
}

void appendPTPString(ByteBuffer& buffer, std::string_view text) {
    std::u16string units;
    for (char32_t c : codePoints(text)) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // A pair is added whole or not at all: with 253 units present it would make 255, so
            // the text ends there.
            if (units.size() + 2 > kMaximumUnits - 1) break;
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (units.size() + 1 > kMaximumUnits - 1) break;
            // Surrogate values and values above 0x10FFFF can come out of codePoints, and neither
            // fits a single valid unit.
            const bool encodable = c < 0x10000 && !(c >= 0xD800 && c <= 0xDFFF);
            units += static_cast<char16_t>(encodable ? c : kReplacementCharacter);
        }
    }
    if (units.empty()) {
        buffer.push_back(0); // the empty text is sent without a NUL unit
        return;
    }
    units += u'\0';
    // The count includes the NUL: "AB" is written as 03 41 00 42 00 00 00.
    buffer.push_back(static_cast<std::uint8_t>(units.size()));
    for (char16_t unit : units) appendLittleEndian(buffer, static_cast<std::uint16_t>(unit));
}

} // namespace lumeport
