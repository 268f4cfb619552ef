/*
 * Makes JPEG data for tests out of a computed picture, so no image files are needed.
 * makeTestJpeg() draws the pixels and has TurboJPEG compress them; the other two functions take
 * finished JPEG bytes and put a header in front or patch the declared size. The pixels depend only
 * on the coordinates and the picture size, and failures are thrown as std::runtime_error.
 */
#include "support/jpeg_fixture.h"

#include <turbojpeg.h>

#include <stdexcept>

namespace lumeport::testing {

std::vector<std::uint8_t> makeTestJpeg(int width, int height, int quality, ChromaSubsampling subsampling) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
            // Gradients with a fine deterministic texture, so that the
            // encoder has detail to keep, as in a camera picture.
            const int texture = static_cast<int>((static_cast<unsigned>(x) * 2654435761u ^
                                                  static_cast<unsigned>(y) * 40503u) >> 27);
            // Red climbs from 0 at the left edge to 223 at the right. The texture is the top five
            // bits of a 32-bit value, 0 to 31, so the sum is at most 254 and never wraps. The
            // width check avoids dividing by zero for a picture one pixel wide.
            rgb[at] = static_cast<std::uint8_t>(x * 223 / (width > 1 ? width - 1 : 1) + texture);
            rgb[at + 1] = static_cast<std::uint8_t>(y * 223 / (height > 1 ? height - 1 : 1) + texture);
            // The mask clears bit 6, so the ramp jumps back: a sum of 63 gives 63, 64 gives 0 and
            // 128 gives 128. With the texture it reaches at most 222.
            rgb[at + 2] = static_cast<std::uint8_t>(((x + y) & 0xBF) + texture);
        }
    }
    const int chroma = subsampling == ChromaSubsampling::s444   ? TJSAMP_444
                       : subsampling == ChromaSubsampling::s422 ? TJSAMP_422
                                                                : TJSAMP_420;
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) throw std::runtime_error("tjInitCompress failed");
    // Starting from null lets TurboJPEG allocate the output itself, which is why it must be
    // released with tjFree().
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int status =
        tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, chroma, quality, 0);
    // Released before the status is checked, so the failure path needs no second call.
    tjDestroy(handle);
    if (status != 0) {
        tjFree(jpeg);
        throw std::runtime_error("tjCompress2 failed");
    }
    std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    return bytes;
}

std::vector<std::uint8_t> makeLiveViewData(const std::vector<std::uint8_t>& jpeg, std::size_t headerLength) {
    std::vector<std::uint8_t> data;
    data.reserve(headerLength + jpeg.size());
    // The remainder stays between 0 and 239, so the header never holds the byte 0xFF that starts a
    // JPEG marker.
    for (std::size_t i = 0; i < headerLength; ++i) data.push_back(static_cast<std::uint8_t>(i % 0xF0));
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    return data;
}

std::vector<std::uint8_t> declaringSize(std::vector<std::uint8_t> jpeg, int width, int height) {
    // Begins after the two-byte start marker, and the bound keeps the last byte written, i + 8,
    // inside the data.
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // After the marker come two length bytes and one precision byte, then height before
            // width, high byte first. A height of 768 is written as 0x03, 0x00.
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    // Reached for a JPEG without a baseline frame, such as a progressive one, whose frame marker
    // is 0xFFC2.
    throw std::runtime_error("no baseline frame header");
}

} // namespace lumeport::testing
