#include "display/client_frame_conversion.h"

#include "display/row_copy.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <vector>

// libyuv names formats by their 32-bit little-endian words: its "BGRA" is
// our bytes A, R, G, B, and its "ARGB" is bytes B, G, R, A (BGRx here).

namespace lumeport {

namespace {

// Rows converted per strip where libyuv needs bytes B, G, R, A first: the
// strip stays in the cache between the shuffle and the conversion.
constexpr int kStripRows = 16;

bool evenSize(std::uint32_t width, std::uint32_t height) { return width % 2 == 0 && height % 2 == 0; }

// Shuffles frame to bytes B, G, R, A a strip at a time and hands each strip
// to convert(strip, stripStride, firstRow, rows).
template <typename Convert>
bool throughBgraStrips(const ArgbFrame& frame, Convert convert) {
    const int width = static_cast<int>(frame.width);
    const int stripStride = width * 4;
    // One strip of 16 rows of 1024 pixels: 64 KiB, reused for every frame
    // of the thread.
    thread_local std::vector<std::uint8_t> strip;
    strip.resize(static_cast<std::size_t>(stripStride) * kStripRows);
    for (int row = 0; row < static_cast<int>(frame.height); row += kStripRows) {
        const int rows = std::min(kStripRows, static_cast<int>(frame.height) - row);
        if (libyuv::BGRAToARGB(frame.pixels + static_cast<std::size_t>(row) * frame.stride,
                               static_cast<int>(frame.stride), strip.data(), stripStride, width, rows) != 0)
            return false;
        if (!convert(strip.data(), stripStride, row, rows)) return false;
    }
    return true;
}

} // namespace

std::string_view clientPixelFormatName(ClientPixelFormat format) {
    switch (format) {
        case ClientPixelFormat::ARGB: return "argb";
        case ClientPixelFormat::BGRx: return "bgrx";
        case ClientPixelFormat::I420: return "i420";
        case ClientPixelFormat::NV12: return "nv12";
        case ClientPixelFormat::YUY2: return "yuy2";
    }
    return "unknown";
}

std::optional<ClientFrameLayout> clientFrameLayout(ClientPixelFormat format, std::uint32_t width, std::uint32_t height) {
    ClientFrameLayout layout{format, width, height};
    switch (format) {
        case ClientPixelFormat::ARGB:
        case ClientPixelFormat::BGRx:
            layout.planes = 1;
            layout.stride = {width * 4};
            break;
        case ClientPixelFormat::YUY2:
            if (!evenSize(width, height)) return std::nullopt;
            layout.planes = 1;
            layout.stride = {width * 2};
            break;
        case ClientPixelFormat::NV12:
            if (!evenSize(width, height)) return std::nullopt;
            layout.planes = 2;
            layout.stride = {width, width};
            layout.offset = {0, width * height};
            break;
        case ClientPixelFormat::I420:
            if (!evenSize(width, height)) return std::nullopt;
            layout.planes = 3;
            layout.stride = {width, width / 2, width / 2};
            layout.offset = {0, width * height, width * height + (width / 2) * (height / 2)};
            break;
    }
    const std::uint32_t lastRows = layout.planes == 1 ? height : height / 2;
    const std::uint32_t last = layout.planes - 1;
    layout.frameBytes = layout.offset[last] + layout.stride[last] * lastRows;
    return layout;
}

DestinationPlanes planesIn(std::uint8_t* block, const ClientFrameLayout& layout) {
    DestinationPlanes planes;
    for (std::uint32_t i = 0; i < layout.planes; ++i) {
        planes.data[i] = block + layout.offset[i];
        planes.stride[i] = layout.stride[i];
    }
    return planes;
}

bool convertArgbFrame(const ArgbFrame& frame, ClientPixelFormat format, const DestinationPlanes& out) {
    if (!clientFrameLayout(format, frame.width, frame.height)) return false;
    const int width = static_cast<int>(frame.width);
    const int height = static_cast<int>(frame.height);
    const int stride = static_cast<int>(frame.stride);
    const auto outStride = [&](int plane) { return static_cast<int>(out.stride[plane]); };
    switch (format) {
        case ClientPixelFormat::ARGB:
            copyRowsForAnotherProcess(out.data[0], out.stride[0], frame.pixels, frame.stride,
                                      std::size_t{frame.width} * 4, frame.height);
            return true;
        case ClientPixelFormat::BGRx:
            return libyuv::BGRAToARGB(frame.pixels, stride, out.data[0], outStride(0), width, height) == 0;
        case ClientPixelFormat::I420:
            return libyuv::BGRAToI420(frame.pixels, stride, out.data[0], outStride(0), out.data[1], outStride(1),
                                      out.data[2], outStride(2), width, height) == 0;
        case ClientPixelFormat::YUY2:
            return throughBgraStrips(frame, [&](const std::uint8_t* strip, int stripStride, int row, int rows) {
                return libyuv::ARGBToYUY2(strip, stripStride,
                                          out.data[0] + static_cast<std::size_t>(row) * out.stride[0], outStride(0),
                                          width, rows) == 0;
            });
        case ClientPixelFormat::NV12:
            // Strips of an even number of rows: each chroma row covers two.
            return throughBgraStrips(frame, [&](const std::uint8_t* strip, int stripStride, int row, int rows) {
                return libyuv::ARGBToNV12(strip, stripStride,
                                          out.data[0] + static_cast<std::size_t>(row) * out.stride[0], outStride(0),
                                          out.data[1] + static_cast<std::size_t>(row / 2) * out.stride[1], outStride(1),
                                          width, rows) == 0;
            });
    }
    return false;
}

} // namespace lumeport
