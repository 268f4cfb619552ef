#pragma once

#include "common/bundle.h"
#include "display/display_pixel_buffer_list.h"
#include "display/pixel_buffer.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumeport {

// The pixels of a buffer, row after row, as a video client receives them.
inline std::vector<std::uint8_t> bytesOf(const PixelBufferRef& buffer) {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < buffer->height(); ++y) {
        const auto row = buffer->row(y);
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}

// The default screen of the extension bundle at bundleDir, as the extension
// converts it; empty when there is no bundle there.
inline std::vector<std::uint8_t> expectedDefaultScreen(const std::filesystem::path& bundleDir) {
    auto bundle = Bundle::at(bundleDir);
    if (!bundle) return {};
    DisplayPixelBufferList list(kDisplaySize, DisplayImageList([&](const std::string& name, const std::string& type) {
                                    return loadBundleImage(*bundle, name, type);
                                }));
    return bytesOf(list.defaultPixelBuffer());
}

} // namespace lumeport
