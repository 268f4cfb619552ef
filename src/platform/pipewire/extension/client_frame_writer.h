#pragma once

// A converted frame written into a PipeWire buffer of a video application.

#include "display/client_frame_conversion.h"

#include <cstdint>

struct spa_buffer;

namespace lumeport {

// Converts frame into the first data block of buffer in layout, sets the
// chunk to describe it and stamps the header meta (when the buffer has one)
// with the presentation time and sequence number. False, with nothing
// written, when the block is unmapped, has no chunk or is too small, or the
// frame's size is not the layout's.
bool writeClientFrame(spa_buffer& buffer, const ClientFrameLayout& layout, const ArgbFrame& frame,
                      std::int64_t presentationTimeNanos, std::uint64_t sequence);

} // namespace lumeport
