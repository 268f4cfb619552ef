#pragma once

#include "platform/pipewire/common/frame_layout.h"

#include <cstdint>

struct pw_stream;

namespace lumeport {

// How many buffers a stream asks for: the number it prefers and the range
// it accepts.
struct BufferCount {
    int preferred = 0;
    int minimum = 0;
    int maximum = 0;
};

// Sets the stream's buffer parameters once its format is fixed: count
// buffers of one block holding a frame in layout, in shared memory or plain
// memory, each with a header meta for the presentation time and sequence.
void updateFrameBufferParams(pw_stream* stream, const FrameLayout& layout, BufferCount count);
// The same for a frame of frameBytes bytes whose first plane has rows stride
// bytes apart (planar formats).
void updateFrameBufferParams(pw_stream* stream, std::uint32_t frameBytes, std::uint32_t stride, BufferCount count);

} // namespace lumeport
