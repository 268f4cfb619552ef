#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include "common/host_clock.h"
#include "common/log.h"
#include "display/bitmap_context.h"
#include "platform/pipewire/common/frame_layout.h"
#include "platform/pipewire/common/internal_link_format.h"
#include "platform/pipewire/common/pipewire_loop.h"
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

// The producer fills the buffer: its layout is checked before it is read.
std::optional<SinkFrame> readableSinkFrame(const pw_buffer& buffer) {
    const spa_data& data = buffer.buffer->datas[0];
    const spa_chunk* chunk = data.chunk;
    const FrameLayout& layout = kInternalLinkFrameLayout;
    const std::uint64_t stride =
        chunk && chunk->stride > 0 ? static_cast<std::uint64_t>(chunk->stride) : layout.stride;
    const std::uint64_t offset = chunk ? chunk->offset : 0;
    const std::uint64_t needed = stride * (layout.rows - 1) + layout.rowBytes;
    const bool usable = data.data != nullptr && chunk != nullptr && stride >= layout.rowBytes && offset <= data.maxsize &&
                        needed <= data.maxsize - offset && chunk->size >= needed &&
                        (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
    if (!usable) return std::nullopt;
    SinkFrame frame{static_cast<const std::uint8_t*>(data.data) + offset, static_cast<std::size_t>(stride), -1, {}};
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer.buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        frame.presentationTimeNanos = header->pts;
        frame.sequence = header->seq;
    }
    return frame;
}

} // namespace

void PipeWireVirtualCamera::send(const std::string& streamID, const SampleBuffer& buffer,
                                 std::uint64_t hostTimeNanos) {
    PipeWireLoopLock lock(loop_);
    Stream* stream = findStream(streamID);
    if (shutDown_ || !stream || !stream->stream || !stream->isSource()) return;
    stream->pendingFrame = Stream::PendingFrame{buffer, hostTimeNanos};
    if (stream->state == PW_STREAM_STATE_STREAMING) pw_stream_trigger_process(stream->stream);
}

pw_buffer* PipeWireVirtualCamera::takeSourceBuffer(Stream& source) {
    if (source.held.empty()) return pw_stream_dequeue_buffer(source.stream);
    pw_buffer* buffer = source.held.front();
    source.held.erase(source.held.begin());
    return buffer;
}

bool PipeWireVirtualCamera::writeSourceFrame(Stream& source, const std::uint8_t* pixels, std::size_t stride,
                                             std::int64_t presentationTimeNanos) {
    pw_buffer* buffer = takeSourceBuffer(source);
    if (!buffer) return false; // every buffer is with the consumers: this frame is dropped
    source.relayed.erase(buffer);
    if (!writeFrame(*buffer->buffer, kSourceFrameLayout, pixels, stride, presentationTimeNanos, source.sentFrames)) {
        pw_stream_queue_buffer(source.stream, buffer);
        return false;
    }
    ++source.sentFrames;
    pw_stream_queue_buffer(source.stream, buffer);
    return true;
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
    writeSourceFrame(stream, pixels->bytes().data(), pixels->bytesPerRow(),
                     static_cast<std::int64_t>(frame.hostTimeNanos));
}

bool PipeWireVirtualCamera::setSinkRelay(const std::string& sinkStreamID,
                                         const std::optional<std::string>& sourceStreamID) {
    PipeWireLoopLock lock(loop_);
    Stream* sink = findStream(sinkStreamID);
    Stream* source = sourceStreamID ? findStream(*sourceStreamID) : nullptr;
    if (!sink || sink->isSource() || (source && !source->isSource())) return false;
    if (sink->relayTarget != source) {
        // What the source's buffers were written from is known only for
        // frames relayed since the relay was set.
        if (sink->relayTarget) sink->relayTarget->relayed.clear();
        if (source) source->relayed.clear();
    }
    sink->relayTarget = source;
    return true;
}

void PipeWireVirtualCamera::relaySinkFrame(Stream& sink, pw_buffer* buffer) {
    Stream& source = *sink.relayTarget;
    const auto frame = readableSinkFrame(*buffer);
    if (!frame) {
        Log::error("sink frame with an unexpected layout; dropped");
    } else if (source.stream && source.state == PW_STREAM_STATE_STREAMING && relayToSource(source, buffer, *frame)) {
        // The source drives its own graph: this cycle hands the frame to
        // the video applications now.
        pw_stream_trigger_process(source.stream);
    }
    // Copied while the sink's cycle holds the buffer: the producer gets it
    // back now and may refill it at once.
    pw_stream_queue_buffer(sink.stream, buffer);
}

bool PipeWireVirtualCamera::relayToSource(Stream& source, const pw_buffer* sinkBuffer, const SinkFrame& frame) {
    const std::int64_t now = hostTimeNanos();
    if (frame.sequence) {
        // The producer sent this buffer again unwritten: a free source
        // buffer written from it holds the frame already.
        const Stream::RelayedFrame identity{sinkBuffer, *frame.sequence};
        while (pw_buffer* returned = pw_stream_dequeue_buffer(source.stream)) source.held.push_back(returned);
        const auto holding = std::find_if(source.held.begin(), source.held.end(), [&](pw_buffer* candidate) {
            const auto relayed = source.relayed.find(candidate);
            return relayed != source.relayed.end() && relayed->second == identity;
        });
        if (holding != source.held.end()) {
            pw_buffer* buffer = *holding;
            source.held.erase(holding);
            stampFrame(*buffer->buffer, now, source.sentFrames++);
            ++source.resentFrames;
            pw_stream_queue_buffer(source.stream, buffer);
            return true;
        }
        // The held buffers stay free for the next frames; the oldest is
        // written first.
        pw_buffer* buffer = takeSourceBuffer(source);
        if (!buffer) return false;
        if (!writeFrame(*buffer->buffer, kSourceFrameLayout, frame.pixels, frame.stride, now, source.sentFrames)) {
            source.relayed.erase(buffer);
            pw_stream_queue_buffer(source.stream, buffer);
            return false;
        }
        source.relayed[buffer] = identity;
        ++source.sentFrames;
        pw_stream_queue_buffer(source.stream, buffer);
        return true;
    }
    return writeSourceFrame(source, frame.pixels, frame.stride, now);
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
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream.stream)) pw_stream_queue_buffer(stream.stream, buffer);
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
    std::erase(stream.held, buffer);
    stream.relayed.erase(buffer);
    // A sink buffer that goes away may come back under the same address:
    // no source buffer is taken for its frame any more.
    if (!stream.isSource() && stream.relayTarget) {
        auto& relayed = stream.relayTarget->relayed;
        std::erase_if(relayed, [buffer](const auto& entry) { return entry.second.sinkBuffer == buffer; });
    }
    if (stream.waiting == buffer) stream.waiting = nullptr;
    for (auto it = stream.taken.begin(); it != stream.taken.end();) {
        it = it->second == buffer ? stream.taken.erase(it) : std::next(it);
    }
}

} // namespace lumeport
