#pragma once

// The pixel formats the virtual camera hands to video applications, named
// by their byte order in memory, apart from any video framework's own ids.

#include <cstdint>
#include <string_view>

namespace lumeport {

enum class ClientPixelFormat : std::uint8_t {
    ARGB, // bytes A, R, G, B: the extension's frames as they are
    BGRx, // bytes B, G, R, x
    I420, // planar Y, U, V, 4:2:0
    NV12, // planar Y, interleaved UV, 4:2:0
    YUY2, // packed Y0 U Y1 V, 4:2:2 (V4L2's YUYV)
};

// Every client format, cheapest first: a client that takes the first gets
// the frames as they are. Each other format costs one conversion per frame,
// only while a client has negotiated it.
inline constexpr ClientPixelFormat kClientPixelFormats[] = {
    ClientPixelFormat::ARGB, // one copy
    ClientPixelFormat::BGRx, // a byte shuffle
    ClientPixelFormat::I420, // the YUV formats, 4:2:0 first: half the bytes
    ClientPixelFormat::NV12, // to write of ARGB, two libyuv steps
    ClientPixelFormat::YUY2, // packed 4:2:2, what most V4L2 programs expect
};

// Lower-case name for node names and logs: "argb", "yuy2", ...
std::string_view clientPixelFormatName(ClientPixelFormat format);

} // namespace lumeport
