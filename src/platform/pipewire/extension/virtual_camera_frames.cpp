#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include "common/host_clock.h"
#include "common/log.h"
#include "display/bitmap_context.h"
#include "platform/pipewire/common/frame_layout.h"
#include "platform/pipewire/common/internal_link_format.h"
#include "platform/pipewire/common/pipewire_loop.h"
#include "platform/pipewire/extension/client_frame_writer.h"
#include "platform/pipewire/extension/client_video_formats.h"
#include "platform/pipewire/extension/virtual_camera_stream.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <optional>
#include <utility>

// The frames of the virtual camera: what the source sends to video
// applications and what the sink takes from the background application.

namespace lumeport {

namespace {

// A frame the producer left in a sink buffer, where its rows lie.
struct SinkFrame {
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    std::int64_t presentationTimeNanos = -1;
};

// The producer fills the buffer: its layout is checked before it is read.
std::optional<SinkFrame> readableSinkFrame(const pw_buffer& buffer) {
    const spa_data& data = buffer.buffer->datas[0];
    const spa_chunk* chunk = data.chunk;
    const FrameLayout& layout = kInternalLinkFrameLayout;
    const std::uint64_t stride = chunk && chunk->stride > 0 ? static_cast<std::uint64_t>(chunk->stride) : layout.stride;
    const std::uint64_t offset = chunk ? chunk->offset : 0;
    const std::uint64_t needed = stride * (layout.rows - 1) + layout.rowBytes;
    const bool usable = data.data != nullptr && chunk != nullptr && stride >= layout.rowBytes &&
                        offset <= data.maxsize && needed <= data.maxsize - offset && chunk->size >= needed &&
                        (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
    if (!usable) return std::nullopt;
    SinkFrame frame{static_cast<const std::uint8_t*>(data.data) + offset, static_cast<std::size_t>(stride), -1};
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer.buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        frame.presentationTimeNanos = header->pts;
    }
    return frame;
}

} // namespace

void PipeWireVirtualCamera::send(const std::string& streamID, const SampleBuffer& buffer, std::uint64_t hostTimeNanos) {
    PipeWireLoopLock lock(loop_);
    Stream* stream = findStream(streamID);
    if (shutDown_ || !stream || !stream->stream || !stream->isSource()) return;
    const PixelBufferRef& pixels = buffer.imageBuffer;
    if (!pixels || pixels->width() != static_cast<int>(kClientVideoFormats.width) ||
        pixels->height() != static_cast<int>(kClientVideoFormats.height) ||
        pixels->pixelFormatType() != PixelBuffer::kPixelFormat32ARGB) {
        Log::error("frame does not match the stream format; dropped");
        return;
    }
    const ArgbFrame frame{pixels->bytes().data(), pixels->bytesPerRow(), kClientVideoFormats.width,
                          kClientVideoFormats.height};
    deliverFrame(*stream, OutputFrame{frame, static_cast<std::int64_t>(hostTimeNanos)});
}

void PipeWireVirtualCamera::deliverFrame(const Stream& source, OutputFrame frame) {
    sizedFrames_.setFrame(frame.pixels);
    frame.sizes = &sizedFrames_;
    source.outputs.deliver(frame);
}

bool PipeWireVirtualCamera::writeSourceFrame(Stream& source, const ArgbFrame& frame,
                                             std::int64_t presentationTimeNanos) {
    if (!source.clientLayout) return false; // no format negotiated yet
    pw_buffer* buffer = pw_stream_dequeue_buffer(source.stream);
    if (!buffer) return false; // every buffer is with the consumers: this frame is dropped
    // The one copy of the frame in this process: converted straight into
    // the format the clients chose.
    if (!writeClientFrame(*buffer->buffer, *source.clientLayout, frame, presentationTimeNanos, source.sentFrames)) {
        pw_stream_queue_buffer(source.stream, buffer);
        return false;
    }
    ++source.sentFrames;
    source.serving.frameSent(ServingWatch::Clock::now());
    pw_stream_queue_buffer(source.stream, buffer);
    return true;
}

void PipeWireVirtualCamera::onSourceProcess(Stream& stream) {
    // Frames are written when they come (deliverFrame), each followed by a
    // cycle of its own: a cycle the graph starts has nothing to add.
    (void)stream;
}

bool PipeWireVirtualCamera::setSinkRelay(const std::string& sinkStreamID,
                                         const std::optional<std::string>& sourceStreamID) {
    PipeWireLoopLock lock(loop_);
    Stream* sink = findStream(sinkStreamID);
    Stream* source = sourceStreamID ? findStream(*sourceStreamID) : nullptr;
    if (!sink || sink->isSource() || (source && !source->isSource())) return false;
    sink->relayTarget = source;
    return true;
}

void PipeWireVirtualCamera::relaySinkFrame(Stream& sink, pw_buffer* buffer) {
    const auto frame = readableSinkFrame(*buffer);
    if (!frame) {
        Log::error("sink frame with an unexpected layout; dropped");
    } else {
        // The frame reaches the video applications now, stamped with its
        // arrival.
        const ArgbFrame pixels{frame->pixels, frame->stride, kClientVideoFormats.width, kClientVideoFormats.height};
        deliverFrame(*sink.relayTarget, OutputFrame{pixels, hostTimeNanos()});
    }
    // Copied while the sink's cycle holds the buffer: the producer gets it
    // back now and may refill it at once.
    pw_stream_queue_buffer(sink.stream, buffer);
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

    const auto frame = readableSinkFrame(*buffer);
    if (!frame) {
        Log::error("sink frame with an unexpected layout; dropped");
        pw_stream_queue_buffer(stream.stream, buffer);
        return consumed;
    }
    const FrameLayout& layout = kInternalLinkFrameLayout;
    auto pixels = PixelBuffer::create(
        PixelSize{static_cast<int>(kInternalLinkFormat.width), static_cast<int>(kInternalLinkFormat.height)},
        PixelBuffer::kPixelFormat32ARGB, [&](BitmapContext& context) {
            copyRows(context.data().data(), context.bytesPerRow(), frame->pixels, frame->stride, layout.rowBytes,
                     layout.rows);
        });
    consumed.sampleBuffer = makeSampleBuffer(std::move(pixels), frame->presentationTimeNanos);
    consumed.sequenceNumber = ++stream.lastSequence;
    stream.taken[consumed.sequenceNumber] = buffer;
    return consumed;
}

void PipeWireVirtualCamera::onSinkProcess(Stream& stream) {
    if (!stream.allLinksAuthorized()) {
        // A producer that is not (yet) authorized is linked: nothing that
        // arrives can be told apart from its frames.
        if (stream.waiting) pw_stream_queue_buffer(stream.stream, std::exchange(stream.waiting, nullptr));
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream.stream))
            pw_stream_queue_buffer(stream.stream, buffer);
        return;
    }
    // The newest frame wins: older ones go back to the producer at once,
    // so that it always has a buffer to fill.
    pw_buffer* newest = nullptr;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream.stream)) {
        if (newest) pw_stream_queue_buffer(stream.stream, newest);
        newest = buffer;
    }
    if (!newest) return;
    if (stream.relayTarget) {
        if (stream.waiting) pw_stream_queue_buffer(stream.stream, std::exchange(stream.waiting, nullptr));
        relaySinkFrame(stream, newest);
        return;
    }
    // Without a relay one frame waits for the next pull.
    if (stream.waiting) pw_stream_queue_buffer(stream.stream, stream.waiting);
    stream.waiting = newest;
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
