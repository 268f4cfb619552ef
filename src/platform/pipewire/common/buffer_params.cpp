/*
 * Turns a frame's byte size, stride and buffer count into two parameter pods, one for the buffers
 * and one for their metadata, and hands both to the stream in a single update; the layout overload
 * only forwards to the other.
 */
#include "platform/pipewire/common/buffer_params.h"

#include <pipewire/stream.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/pod/builder.h>

#include <cstdint>

namespace lumeport {

void updateFrameBufferParams(pw_stream* stream, const FrameLayout& layout, BufferCount count) {
    updateFrameBufferParams(stream, layout.frameBytes(), layout.stride, count);
}

void updateFrameBufferParams(pw_stream* stream, std::uint32_t frameBytes, std::uint32_t stride, BufferCount count) {
    // Both pods are built one after the other in this stack memory, so it must last until the
    // update call has returned.
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod* params[2];
    // With a count of {2, 1, 8}, as the sink feed passes, 2 buffers are preferred and 1 to 8
    // accepted.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(count.preferred, count.minimum, count.maximum), SPA_PARAM_BUFFERS_blocks,
        SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(frameBytes)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(stride)), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Buffers carry a header only when one is negotiated through this parameter.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    pw_stream_update_params(stream, params, 2);
}

} // namespace lumeport
