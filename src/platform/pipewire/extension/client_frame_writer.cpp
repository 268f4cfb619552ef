/*
 * Converts an ARGB frame straight into a client's mapped PipeWire buffer, and describes it there
 * only once the conversion has succeeded.
 */
#include "platform/pipewire/extension/client_frame_writer.h"

#include "platform/pipewire/common/frame_layout.h"

#include <spa/buffer/buffer.h>

namespace lumeport {

bool writeClientFrame(spa_buffer& buffer, const ClientFrameLayout& layout, const ArgbFrame& frame,
                      std::int64_t presentationTimeNanos, std::uint64_t sequence) {
    spa_data& data = buffer.datas[0];
    if (data.data == nullptr || data.maxsize < layout.frameBytes || data.chunk == nullptr) return false;
    if (frame.width != layout.width || frame.height != layout.height) return false;
    if (!convertArgbFrame(frame, layout.format, planesIn(static_cast<std::uint8_t*>(data.data), layout))) return false;
    // The chunk has room for a single stride, so it gets that of plane 0.
    finishFrame(buffer, layout.frameBytes, layout.stride[0], presentationTimeNanos, sequence);
    return true;
}

} // namespace lumeport
