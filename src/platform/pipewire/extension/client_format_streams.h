#pragma once

// The streams that serve video clients asking for another pixel format than
// the one the camera node streams in: one output stream per client format,
// published next to the camera node (client_format_streams.cpp). Touched on
// the PipeWire loop or with its lock held.

#include "platform/pipewire/extension/pipewire_virtual_camera.h"
#include "platform/pipewire/extension/virtual_camera_stream.h"

#include <memory>
#include <string_view>

namespace lumeport {

// Node properties the session manager's policy script reads: on a format
// stream, the camera node it serves and its one format (a PipeWire video
// format id); on the camera node, the format it streams in.
namespace format_stream_key {
inline constexpr std::string_view kSource = "lumeport.format-stream.source";
inline constexpr std::string_view kFormat = "lumeport.format-stream.format";
inline constexpr std::string_view kCameraFormat = "lumeport.client-format";
} // namespace format_stream_key

struct PipeWireVirtualCamera::FormatStream {
    // The camera's source stream; lives as long as the camera.
    Stream* source = nullptr;
    ClientPixelFormat format = ClientPixelFormat::ARGB;
    std::unique_ptr<Stream> stream;
};

} // namespace lumeport
