#pragma once

// The streams that serve video clients asking for another format (pixel
// format, size or rate) than the one the camera node streams in: output
// streams published next to the camera node, each offering everything the
// camera offers and taking the format of the first client linked to it
// (client_format_streams.cpp). Touched on the PipeWire loop or with its
// lock held.

#include "platform/pipewire/extension/pipewire_virtual_camera.h"
#include "platform/pipewire/extension/virtual_camera_stream.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace lumeport {

// Node properties the session manager's policy script reads: on a format
// stream, the camera node it serves; on the camera node and on each format
// stream, the format it streams in now (clientFormatValue), empty while it
// has none.
namespace format_stream_key {
inline constexpr std::string_view kSource = "lumeport.format-stream.source";
inline constexpr std::string_view kCameraFormat = "lumeport.client-format";
} // namespace format_stream_key

// "<PipeWire video format id> <width>x<height>@<frames a second>", for
// instance "4 1280x720@30" (YUY2).
std::string clientFormatValue(spa_video_format format, std::uint32_t width, std::uint32_t height,
                              std::uint32_t framesPerSecond);

// Format streams without a format that wait for the next client of
// another format, and the most a camera has: a client storm cannot make it
// publish more.
inline constexpr std::size_t kIdleFormatStreams = 2;
inline constexpr std::size_t kMostFormatStreams = 8;
// A format stream's node is the camera node's name, then ".format-N".
inline constexpr std::string_view kFormatStreamNamePart = "format-";

struct PipeWireVirtualCamera::FormatStream {
    // The camera's source stream; lives as long as the camera.
    Stream* source = nullptr;
    std::unique_ptr<Stream> stream;
};

} // namespace lumeport
