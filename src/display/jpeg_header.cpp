#include "display/jpeg_header.h"

#include <cstddef>

namespace lumeport {

namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kStartOfScan = 0xDA;

// SOF0 to SOF15, without DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool isFrameHeader(std::uint8_t code) { return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC; }

// Markers without a length field: TEM and the restart markers.
bool standsAlone(std::uint8_t code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD7); }

std::uint16_t bigEndian16(std::span<const std::uint8_t> data, std::size_t at)
{
    return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

} // namespace

std::optional<JpegFrameSize> readJpegFrameSize(std::span<const std::uint8_t> jpeg)
{
    if (jpeg.size() < 4 || jpeg[0] != kMarker || jpeg[1] != kStartOfImage)
        return std::nullopt;
    std::optional<JpegFrameSize> size;
    std::size_t at = 2;
    while (at + 1 < jpeg.size()) {
        if (jpeg[at] != kMarker)
            return std::nullopt;
        const std::uint8_t code = jpeg[at + 1];
        if (code == kMarker) { // fill byte before a marker
            ++at;
            continue;
        }
        at += 2;
        if (standsAlone(code))
            continue;
        if (code == kStartOfImage || code == 0x00 || at + 2 > jpeg.size())
            return std::nullopt;
        const std::size_t length = bigEndian16(jpeg, at);
        if (length < 2 || at + length > jpeg.size())
            return std::nullopt;
        if (code == kStartOfScan)
            return size;
        if (isFrameHeader(code)) {
            // Length, precision, height, width; a second frame header is
            // no picture a decoder takes.
            if (size || length < 7)
                return std::nullopt;
            size = JpegFrameSize{.width = bigEndian16(jpeg, at + 5), .height = bigEndian16(jpeg, at + 3)};
        }
        at += length;
    }
    return std::nullopt;
}

} // namespace lumeport
