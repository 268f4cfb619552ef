#pragma once

#include "common/lp_const.h"
#include "display/client_frame_conversion.h"

#include <cstdint>
#include <vector>

namespace lumeport::testing {

// An ARGB frame of the display size whose every pixel differs from its
// neighbours, and its YUY2 conversion as readers of the device get it.
struct TestFrame {
    std::vector<std::uint8_t> argb;
    ArgbFrame frame;

    explicit TestFrame(std::uint8_t seed = 0) {
        const std::uint32_t width = kDisplayPixelWidth;
        const std::uint32_t height = kDisplayPixelHeight;
        argb.resize(std::size_t{width} * height * 4);
        for (std::size_t i = 0; i < argb.size(); ++i)
            argb[i] = i % 4 == 0 ? 0xff : static_cast<std::uint8_t>((i * 7 + i / 4096 + seed) & 0xff);
        frame = {argb.data(), std::size_t{width} * 4, width, height};
    }

    std::vector<std::uint8_t> yuy2() const {
        const auto layout = clientFrameLayout(ClientPixelFormat::YUY2, frame.width, frame.height);
        std::vector<std::uint8_t> bytes(layout->frameBytes);
        convertArgbFrame(frame, ClientPixelFormat::YUY2, planesIn(bytes.data(), *layout));
        return bytes;
    }
};

} // namespace lumeport::testing
