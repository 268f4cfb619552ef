#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include "common/log.h"
#include "display/bitmap_context.h"
#include "platform/pipewire/common/frame_layout.h"
#include "platform/pipewire/common/internal_link_format.h"
#include "platform/pipewire/common/pipewire_loop.h"
#include "platform/pipewire/extension/client_video_formats.h"
#include "platform/pipewire/extension/virtual_camera_stream.h"

#include <pipewire/pipewire.h>

#include <utility>

// The frames of the virtual camera: what the source sends to video
// applications and what the sink takes from the background application.

namespace lumeport {

void PipeWireVirtualCamera::send(const std::string& streamID, const SampleBuffer& buffer,
                                 std::uint64_t hostTimeNanos) {
    PipeWireLoopLock lock(loop_);
    Stream* stream = findStream(streamID);
    if (shutDown_ || !stream || !stream->stream || !stream->isSource()) return;
    stream->pendingFrame = Stream::PendingFrame{buffer, hostTimeNanos};
    if (stream->state == PW_STREAM_STATE_STREAMING) pw_stream_trigger_process(stream->stream);
}

void PipeWireVirtualCamera::onSourceProcess(Stream& stream) {
    if (!stream.pendingFrame) return;
    const Stream::PendingFrame frame = std::move(*stream.pendingFrame);
    stream.pendingFrame.reset();

    const PixelBufferRef& pixels = frame.buffer.imageBuffer;
    if (!pixels || pixels->width() != static_cast<int>(kClientVideoFormats.width) ||
        pixels->height() != static_cast<int>(kClientVideoFormats.height) ||
        pixels->pixelFormatType() != PixelBuffer::kPixelFormat32ARGB) {
        Log::error("frame does not match the stream format; dropped");
        return;
    }
    if (!stream.clientLayout) return; // no format negotiated yet
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream.stream);
    if (!buffer) return; // every buffer is with the consumers: this frame is dropped
    if (!writeClientFrame(*buffer->buffer, *stream.clientLayout,
                          ArgbFrame{pixels->bytes().data(), pixels->bytesPerRow(), kClientVideoFormats.width,
                                    kClientVideoFormats.height},
                          static_cast<std::int64_t>(frame.hostTimeNanos), stream.sentFrames)) {
        pw_stream_queue_buffer(stream.stream, buffer);
        return;
    }
    ++stream.sentFrames;
    pw_stream_queue_buffer(stream.stream, buffer);
}

void PipeWireVirtualCamera::consumeSampleBuffer(const std::string& streamID, const ExtensionClient& client,
                                                const ConsumeCompletion& completion) {
    // PipeWire mixes what the linked producers send into one input: the
    // frames are the client's only while every link is authorized.
    (void)client;
    ConsumedSampleBuffer consumed;
    {
        PipeWireLoopLock lock(loop_);
        Stream* stream = findStream(streamID);
        if (!shutDown_ && stream && stream->stream && !stream->isSource()) consumed = takeSinkFrame(*stream);
    }
    completion(consumed);
}

ConsumedSampleBuffer PipeWireVirtualCamera::takeSinkFrame(Stream& stream) {
    ConsumedSampleBuffer consumed;
    // Frames the logic did not report back go back to the producer.
    for (auto& [sequence, buffer] : stream.taken) pw_stream_queue_buffer(stream.stream, buffer);
    stream.taken.clear();

    onSinkProcess(stream);
    pw_buffer* buffer = std::exchange(stream.waiting, nullptr);
    if (!buffer) return consumed;

    // The producer fills the buffer: check its layout before reading it.
    const spa_data& data = buffer->buffer->datas[0];
    const spa_chunk* chunk = data.chunk;
    const FrameLayout& layout = kInternalLinkFrameLayout;
    const std::uint64_t stride =
        chunk && chunk->stride > 0 ? static_cast<std::uint64_t>(chunk->stride) : layout.stride;
    const std::uint64_t offset = chunk ? chunk->offset : 0;
    const std::uint64_t needed = stride * (layout.rows - 1) + layout.rowBytes;
    const bool usable = data.data != nullptr && chunk != nullptr && stride >= layout.rowBytes && offset <= data.maxsize &&
                        needed <= data.maxsize - offset && chunk->size >= needed &&
                        (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
    if (!usable) {
        Log::error("sink frame with an unexpected layout; dropped");
        pw_stream_queue_buffer(stream.stream, buffer);
        return consumed;
    }
    const auto* source = static_cast<const std::uint8_t*>(data.data) + offset;
    auto pixels = PixelBuffer::create(
        PixelSize{static_cast<int>(kInternalLinkFormat.width), static_cast<int>(kInternalLinkFormat.height)},
        PixelBuffer::kPixelFormat32ARGB, [&](BitmapContext& context) {
            copyRows(context.data().data(), context.bytesPerRow(), source, stride, layout.rowBytes, layout.rows);
        });
    std::int64_t presentationTime = -1;
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        presentationTime = header->pts;
    }
    consumed.sampleBuffer = makeSampleBuffer(std::move(pixels), presentationTime);
    consumed.sequenceNumber = ++stream.lastSequence;
    stream.taken[consumed.sequenceNumber] = buffer;
    return consumed;
}

void PipeWireVirtualCamera::onSinkProcess(Stream& stream) {
    if (!stream.allLinksAuthorized()) {
        // A producer that is not (yet) authorized is linked: nothing that
        // arrives can be told apart from its frames.
        if (stream.waiting) pw_stream_queue_buffer(stream.stream, std::exchange(stream.waiting, nullptr));
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream.stream)) pw_stream_queue_buffer(stream.stream, buffer);
        return;
    }
    // One frame waits for the pull; what arrives while it waits goes back
    // at once, dropped, so the producer always has a buffer to fill.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream.stream)) {
        if (stream.waiting) {
            pw_stream_queue_buffer(stream.stream, buffer);
        } else {
            stream.waiting = buffer;
        }
    }
}

void PipeWireVirtualCamera::notifyScheduledOutputChanged(const std::string& streamID, const ScheduledOutput& output) {
    PipeWireLoopLock lock(loop_);
    Stream* stream = findStream(streamID);
    if (shutDown_ || !stream || !stream->stream) return;
    auto taken = stream->taken.find(output.sequenceNumber);
    if (taken == stream->taken.end()) return;
    pw_stream_queue_buffer(stream->stream, taken->second);
    stream->taken.erase(taken);
}

void PipeWireVirtualCamera::onRemoveBuffer(Stream& stream, pw_buffer* buffer) {
    if (stream.waiting == buffer) stream.waiting = nullptr;
    for (auto it = stream.taken.begin(); it != stream.taken.end();) {
        it = it->second == buffer ? stream.taken.erase(it) : std::next(it);
    }
}

} // namespace lumeport
