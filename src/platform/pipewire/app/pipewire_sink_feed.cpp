#include "platform/pipewire/app/pipewire_media_hardware.h"

#include "common/log.h"
#include "common/lp_const.h"
#include "platform/pipewire/app/media_hardware_objects.h"
#include "platform/pipewire/common/buffer_params.h"
#include "platform/pipewire/common/internal_link_format.h"
#include "platform/pipewire/common/pipewire_events.h"
#include "platform/pipewire/common/pipewire_loop.h"
#include "display/row_copy.h"

#include <pipewire/pipewire.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

// The sink feed: the output stream that carries the background
// application's frames to the extension's sink stream, and the buffer
// queue the stream manager fills it through.

namespace lumeport {

namespace {

using namespace pipewire_media_status;

// The output keeps one frame: the queue has room exactly while a free
// buffer can be taken.
constexpr int kQueueCapacity = 1;
const char* const kOutputNodeName = kFeedNodeName.data();

} // namespace

// What the manager holds: serial-numbered access to an output of the
// hardware, which it reaches through a weak back-reference.
class PipeWireMediaHardware::Queue final : public SinkBufferQueue {
public:
    Queue(std::weak_ptr<PipeWireMediaHardware> owner, std::uint64_t serial)
        : owner_(std::move(owner)), serial_(serial) {}
    ~Queue() override {
        if (auto owner = owner_.lock()) owner->destroyOutput(serial_);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    int count() const override {
        auto owner = owner_.lock();
        return owner ? owner->queueCount(serial_) : kQueueCapacity;
    }
    int capacity() const override { return kQueueCapacity; }
    MediaStatus enqueue(SampleBuffer buffer) override {
        auto owner = owner_.lock();
        return owner ? owner->queueEnqueue(serial_, buffer) : kNotRunning;
    }
    void prepare(const PixelBufferRef& pixels) override {
        if (auto owner = owner_.lock()) owner->queuePrepare(serial_, pixels);
    }

private:
    std::weak_ptr<PipeWireMediaHardware> owner_;
    std::uint64_t serial_;
};

// Static trampolines from the output stream's C callbacks to the members.
struct PipeWireSinkFeedCallbacks {
    static void outputState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* output = static_cast<PipeWireMediaHardware::SinkOutput*>(data);
        output->owner->onOutputState(*output, state, error);
    }
    static void outputParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* output = static_cast<PipeWireMediaHardware::SinkOutput*>(data);
        output->owner->onOutputFormat(*output, id, param);
    }
    static void outputRemoveBuffer(void* data, pw_buffer* buffer) {
        auto* output = static_cast<PipeWireMediaHardware::SinkOutput*>(data);
        output->owner->onOutputRemoveBuffer(*output, buffer);
    }

    // Frames are written and queued by enqueue() and pushed out by
    // triggering the stream; there is no process callback.
    static const pw_stream_events& outputEvents() {
        static const auto events = makePipeWireEvents<pw_stream_events>(PW_VERSION_STREAM_EVENTS, [](auto& e) {
            e.state_changed = outputState;
            e.param_changed = outputParamChanged;
            e.remove_buffer = outputRemoveBuffer;
        });
        return events;
    }
};

MediaStatus PipeWireMediaHardware::copyBufferQueue(MediaObjectID stream, std::shared_ptr<SinkBufferQueue>& queue) {
    PipeWireLoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    const Node* node = findStreamNode(stream);
    if (!node || !node->deviceUid()) return kBadObject;
    if (!node->isSink() || node->name.empty()) return kIllegalOperation;

    auto output = std::make_unique<SinkOutput>();
    output->owner = this;
    output->serial = nextOutputSerial_++;
    output->streamID = stream;
    output->targetName = node->name;
    // Linked by the session manager to the sink named as its target, and
    // never moved to another sink when that one goes away.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, kOutputNodeName,
                                             PW_KEY_NODE_DESCRIPTION, "Corvane Lumeport feed", PW_KEY_TARGET_OBJECT,
                                             output->targetName.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    output->stream = pw_stream_new(core_, kOutputNodeName, props);
    if (!output->stream) {
        const int error = errno;
        Log::error(std::string("cannot create the sink output stream: ") + std::strerror(error));
        return kUnspecified;
    }
    pw_stream_add_listener(output->stream, &output->listener, &PipeWireSinkFeedCallbacks::outputEvents(), output.get());
    const std::uint64_t serial = output->serial;
    outputs_.emplace(serial, std::move(output));
    queue = std::make_shared<Queue>(weak_from_this(), serial);
    return kMediaNoError;
}

PipeWireMediaHardware::SinkOutput* PipeWireMediaHardware::findOutput(MediaObjectID stream) {
    // The newest queue taken for the stream is the one being fed.
    for (auto it = outputs_.rbegin(); it != outputs_.rend(); ++it) {
        if (it->second->streamID == stream) return it->second.get();
    }
    return nullptr;
}

MediaStatus PipeWireMediaHardware::startStream(MediaObjectID device, MediaObjectID stream) {
    PipeWireLoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    const Node* node = findStreamNode(stream);
    const auto uid = deviceUidOf(device);
    if (!node || !uid || node->deviceUid() != uid) return kBadObject;
    SinkOutput* output = findOutput(stream);
    if (!output) return kIllegalOperation;
    if (output->failure) return *output->failure;
    if (output->started) return kMediaNoError;

    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod* params[] = {buildVideoFormat(builder, kInternalLinkFormat)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
    const int result = pw_stream_connect(output->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
    if (result < 0) {
        Log::error(std::string("cannot connect the sink output stream: ") + spa_strerror(result));
        return kUnspecified;
    }
    output->started = true;
    Log::info("sink output stream connecting to " + output->targetName);
    return kMediaNoError;
}

MediaStatus PipeWireMediaHardware::stopStream(MediaObjectID device, MediaObjectID stream) {
    // Stopping needs no device lookup: the sink may be gone already, and
    // the output is disconnected all the same.
    (void)device;
    PipeWireLoopLock lock(loop_);
    SinkOutput* output = findOutput(stream);
    if (!output) return kIllegalOperation;
    if (output->started) {
        output->started = false;
        output->held.clear();
        output->contents.clear();
        output->lastSent = nullptr;
        if (output->stream) pw_stream_disconnect(output->stream);
        Log::info("sink output stream disconnected");
    }
    if (!core_ || connectionLost_) return kNotRunning;
    return kMediaNoError;
}

void PipeWireMediaHardware::destroyOutputStream(SinkOutput& output) {
    output.held.clear();
    output.contents.clear();
    output.lastSent = nullptr;
    output.started = false;
    if (!output.stream) return;
    spa_hook_remove(&output.listener);
    pw_stream_destroy(output.stream);
    output.stream = nullptr;
}

void PipeWireMediaHardware::destroyOutput(std::uint64_t serial) {
    PipeWireLoopLock lock(loop_);
    auto it = outputs_.find(serial);
    if (it == outputs_.end()) return;
    destroyOutputStream(*it->second);
    outputs_.erase(it);
}

void PipeWireMediaHardware::failOutputsTargeting(std::uint32_t nodeID, const char* reason) {
    for (auto& [serial, output] : outputs_) {
        if (output->streamID != nodeID || output->failure) continue;
        Log::error(std::string("sink output: ") + reason);
        output->failure = kBadObject;
    }
}

int PipeWireMediaHardware::queueCount(std::uint64_t serial) {
    PipeWireLoopLock lock(loop_);
    auto it = outputs_.find(serial);
    if (it == outputs_.end()) return kQueueCapacity;
    SinkOutput& output = *it->second;
    // A failed output claims room, so that the next enqueue reports the
    // failure and the stream is set up again (its sink went away, say).
    if (output.failure) return 0;
    // A frame queued before the link runs never reaches the sink.
    if (!output.started || !output.stream || output.state != PW_STREAM_STATE_STREAMING) return kQueueCapacity;
    takeReturnedBuffers(output);
    return output.held.empty() ? kQueueCapacity : 0;
}

namespace {

bool matchesSinkFormat(const PixelBufferRef& pixels) {
    return pixels && pixels->width() == static_cast<int>(kInternalLinkFormat.width) &&
           pixels->height() == static_cast<int>(kInternalLinkFormat.height) &&
           pixels->pixelFormatType() == PixelBuffer::kPixelFormat32ARGB;
}

// The frame one buffer of the output holds, written into another for the
// sink to read.
bool copyFrame(const spa_buffer& from, spa_buffer& to, std::int64_t presentationTimeNanos, std::uint64_t sequence) {
    const FrameLayout& layout = kInternalLinkFrameLayout;
    const spa_data& source = from.datas[0];
    spa_data& destination = to.datas[0];
    if (!source.data || source.maxsize < layout.frameBytes() || !destination.data ||
        destination.maxsize < layout.frameBytes() || !destination.chunk) {
        return false;
    }
    copyRowsForAnotherProcess(static_cast<std::uint8_t*>(destination.data), layout.stride,
                              static_cast<const std::uint8_t*>(source.data), layout.stride, layout.rowBytes,
                              layout.rows);
    finishFrame(to, layout.frameBytes(), layout.stride, presentationTimeNanos, sequence);
    return true;
}

} // namespace

void PipeWireMediaHardware::queuePrepare(std::uint64_t serial, const PixelBufferRef& pixels) {
    if (!matchesSinkFormat(pixels)) return; // its enqueue reports it
    PipeWireLoopLock lock(loop_);
    auto it = outputs_.find(serial);
    if (it == outputs_.end()) return;
    SinkOutput& output = *it->second;
    if (output.failure || !output.started || !output.stream) return;
    takeReturnedBuffers(output);
    // Written already, into a free buffer or one on its way: nothing to do.
    const bool written = std::any_of(output.contents.begin(), output.contents.end(),
                                     [&](const auto& entry) { return entry.second.pixels.lock() == pixels; });
    if (written || output.held.empty()) return;
    // The buffer written longest ago (never written counts as oldest): a
    // buffer holding the frame sent last stays as it is while another is free.
    const auto writtenAt = [&](pw_buffer* buffer) -> std::uint64_t {
        if (!output.mayTake(buffer)) return UINT64_MAX;
        const auto contents = output.contents.find(buffer);
        return contents == output.contents.end() ? 0 : contents->second.sequence + 1;
    };
    const auto oldest = std::min_element(output.held.begin(), output.held.end(),
                                         [&](pw_buffer* a, pw_buffer* b) { return writtenAt(a) < writtenAt(b); });
    pw_buffer* buffer = *oldest;
    if (!writeFrame(*buffer->buffer, kInternalLinkFrameLayout, *pixels, -1, output.sentFrames)) {
        output.contents.erase(buffer);
        return; // the enqueue writes it again and reports the failure
    }
    output.contents[buffer] = SinkOutput::Contents{pixels, output.sentFrames};
    ++output.sentFrames;
}

MediaStatus PipeWireMediaHardware::queueEnqueue(std::uint64_t serial, const SampleBuffer& sample) {
    const PixelBufferRef& pixels = sample.imageBuffer;
    if (!matchesSinkFormat(pixels)) {
        Log::error("frame does not match the sink format; not sent");
        return kIllegalOperation;
    }
    PipeWireLoopLock lock(loop_);
    auto it = outputs_.find(serial);
    if (it == outputs_.end()) return kIllegalOperation;
    SinkOutput& output = *it->second;
    if (output.failure) return *output.failure;
    if (!output.started || !output.stream) return kIllegalOperation;

    // Every free buffer is a candidate: the ones held and what came back.
    takeReturnedBuffers(output);
    if (output.held.empty()) {
        Log::error("no free buffer in the sink output stream: frame dropped");
        return kMediaNoError;
    }
    const auto holds = [&](pw_buffer* candidate) {
        const auto contents = output.contents.find(candidate);
        return contents != output.contents.end() && contents->second.pixels.lock() == pixels;
    };
    const auto mayTake = [&](pw_buffer* candidate) { return output.mayTake(candidate); };
    // A frame that a free buffer holds already goes out again unwritten,
    // with the sequence number it first had: nothing is copied for it.
    const auto holding = std::find_if(output.held.begin(), output.held.end(),
                                      [&](pw_buffer* candidate) { return mayTake(candidate) && holds(candidate); });
    if (holding != output.held.end()) {
        pw_buffer* buffer = *holding;
        output.held.erase(holding);
        stampFrame(*buffer->buffer, sample.presentationTimeNanos, output.contents[buffer].sequence);
        sendBuffer(output, buffer);
        return kMediaNoError;
    }
    const auto free = std::find_if(output.held.begin(), output.held.end(), mayTake);
    pw_buffer* buffer = *free;
    output.held.erase(free);
    // The frame the last cycle carried, once more: copied from that buffer
    // rather than drawn again, with the sequence number it first had.
    const bool repeated = output.lastSent && holds(output.lastSent);
    const std::uint64_t sequence = repeated ? output.contents[output.lastSent].sequence : output.sentFrames;
    const bool written =
        repeated ? copyFrame(*output.lastSent->buffer, *buffer->buffer, sample.presentationTimeNanos, sequence)
                 : writeFrame(*buffer->buffer, kInternalLinkFrameLayout, *pixels, sample.presentationTimeNanos,
                              sequence);
    if (!written) {
        Log::error("sink output buffer too small: frame dropped");
        output.contents.erase(buffer);
        // The buffer goes back empty: an output has no other way to return it.
        if (spa_chunk* chunk = buffer->buffer->datas[0].chunk) chunk->size = 0;
        pw_stream_queue_buffer(output.stream, buffer);
        return kMediaNoError;
    }
    output.contents[buffer] = SinkOutput::Contents{pixels, sequence};
    if (!repeated) ++output.sentFrames;
    sendBuffer(output, buffer);
    return kMediaNoError;
}

void PipeWireMediaHardware::takeReturnedBuffers(SinkOutput& output) {
    while (pw_buffer* returned = pw_stream_dequeue_buffer(output.stream)) output.held.push_back(returned);
}

void PipeWireMediaHardware::sendBuffer(SinkOutput& output, pw_buffer* buffer) {
    output.lastSent = buffer;
    pw_stream_queue_buffer(output.stream, buffer);
    // The output drives its graph: this runs a cycle that hands the frame
    // to the sink now.
    pw_stream_trigger_process(output.stream);
}

void PipeWireMediaHardware::onOutputState(SinkOutput& output, int state, const char* error) {
    output.state = state;
    Log::info(std::string("sink output stream ") + pw_stream_state_as_string(static_cast<pw_stream_state>(state)));
    if (state == PW_STREAM_STATE_ERROR && !output.failure) {
        Log::error(std::string("sink output stream failed: ") + (error ? error : "unknown error"));
        output.failure = kUnspecified;
    }
}

void PipeWireMediaHardware::onOutputFormat(SinkOutput& output, std::uint32_t id, const void* param) {
    if (id != SPA_PARAM_Format || param == nullptr) return;
    updateFrameBufferParams(output.stream, kInternalLinkFrameLayout, BufferCount{2, 1, 8});
}

void PipeWireMediaHardware::onOutputRemoveBuffer(SinkOutput& output, void* buffer) {
    std::erase(output.held, static_cast<pw_buffer*>(buffer));
    output.contents.erase(static_cast<pw_buffer*>(buffer));
    if (output.lastSent == buffer) output.lastSent = nullptr;
}

} // namespace lumeport
