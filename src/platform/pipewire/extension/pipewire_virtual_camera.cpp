#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include "common/log.h"
#include "common/lp_const.h"
#include "platform/pipewire/common/display_video_format.h"
#include "common/serial_queue.h"
#include "display/bitmap_context.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace lumeport {

namespace {

constexpr std::uint32_t kStride = static_cast<std::uint32_t>(kDisplayPixelWidth) * PixelBuffer::kBytesPerPixel;
constexpr std::uint32_t kFrameBytes = kStride * static_cast<std::uint32_t>(kDisplayPixelHeight);
// How long publishing a stream may take before it counts as failed.
constexpr int kPublishTimeoutSeconds = 5;

enum class LinkState { Unresolved, Pending, Authorized, Refused };

const char* stateName(int state) { return pw_stream_state_as_string(static_cast<pw_stream_state>(state)); }

} // namespace

struct PipeWireVirtualCamera::Stream {
    PipeWireVirtualCamera* owner = nullptr;
    StreamDescription description;
    DeviceDescription device;
    int index = 0;
    std::string nodeName;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    int state = PW_STREAM_STATE_UNCONNECTED;
    std::string error;
    std::optional<std::uint32_t> nodeID;
    // Whether the stream's owner was told it started.
    bool started = false;
    std::map<std::uint32_t, LinkState> links;

    // Source: the frame the next process cycle sends.
    struct PendingFrame {
        SampleBuffer buffer;
        std::uint64_t hostTimeNanos = 0;
    };
    std::optional<PendingFrame> pendingFrame;
    std::uint64_t sentFrames = 0;

    // Sink: a queue of one frame. The frame that arrived and waits for the
    // next pull, and the frames handed out and not yet given back to the
    // producer.
    pw_buffer* waiting = nullptr;
    std::map<std::uint64_t, pw_buffer*> taken;
    std::uint64_t lastSequence = 0;

    bool isSource() const { return description.direction == StreamDirection::Source; }
    bool allLinksAuthorized() const {
        return std::all_of(links.begin(), links.end(),
                           [](const auto& entry) { return entry.second == LinkState::Authorized; });
    }
};

struct PipeWireVirtualCamera::Listeners {
    spa_hook core{};
    spa_hook registry{};
};

// Static trampolines from the C callbacks of PipeWire to the members.
struct PipeWireCallbacks {
    static void streamState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* stream = static_cast<PipeWireVirtualCamera::Stream*>(data);
        stream->owner->onStreamState(*stream, state, error);
    }
    static void streamParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* stream = static_cast<PipeWireVirtualCamera::Stream*>(data);
        stream->owner->onStreamFormat(*stream, id, param);
    }
    static void streamProcess(void* data) {
        auto* stream = static_cast<PipeWireVirtualCamera::Stream*>(data);
        if (stream->isSource()) {
            stream->owner->onSourceProcess(*stream);
        } else {
            stream->owner->onSinkProcess(*stream);
        }
    }
    static void streamRemoveBuffer(void* data, pw_buffer* buffer) {
        auto* stream = static_cast<PipeWireVirtualCamera::Stream*>(data);
        stream->owner->onRemoveBuffer(*stream, buffer);
    }
    static void registryGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                               const spa_dict* props) {
        static_cast<PipeWireVirtualCamera*>(data)->onRegistryGlobal(id, type, props);
    }
    static void registryGlobalRemove(void* data, std::uint32_t id) {
        static_cast<PipeWireVirtualCamera*>(data)->onRegistryGlobalRemove(id);
    }
    static void coreError(void* data, std::uint32_t id, int, int res, const char* message) {
        static_cast<PipeWireVirtualCamera*>(data)->onCoreError(id, res, message);
    }

    static const pw_stream_events& streamEvents() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = streamState;
            e.param_changed = streamParamChanged;
            e.process = streamProcess;
            e.remove_buffer = streamRemoveBuffer;
            return e;
        }();
        return events;
    }
    static const pw_registry_events& registryEvents() {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = registryGlobal;
            e.global_remove = registryGlobalRemove;
            return e;
        }();
        return events;
    }
    static const pw_core_events& coreEvents() {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = coreError;
            return e;
        }();
        return events;
    }
};

namespace {
// Holds the PipeWire loop's lock for a scope; PipeWire's lock is recursive.
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) {
        if (loop_) pw_thread_loop_lock(loop_);
    }
    ~LoopLock() {
        if (loop_) pw_thread_loop_unlock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};
} // namespace

std::shared_ptr<PipeWireVirtualCamera> PipeWireVirtualCamera::create(Options options) {
    static const bool initialized = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialized;
    return std::shared_ptr<PipeWireVirtualCamera>(new PipeWireVirtualCamera(std::move(options)));
}

PipeWireVirtualCamera::PipeWireVirtualCamera(Options options)
    : options_(std::move(options)),
      listeners_(std::make_unique<Listeners>()),
      clientQueue_(SerialQueue::create("pipewire clients")) {
    if (options_.sourceNodeName.empty()) options_.sourceNodeName = std::string(kSourceNodeName);
    if (options_.sinkNodeName.empty()) options_.sinkNodeName = std::string(kSinkNodeName);
}

PipeWireVirtualCamera::~PipeWireVirtualCamera() {
    shutdown();
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

std::optional<HostError> PipeWireVirtualCamera::connect() {
    loop_ = pw_thread_loop_new("lumeport-pipewire", nullptr);
    if (!loop_) return connectionError_ = HostError{"cannot create the PipeWire loop"};
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) return connectionError_ = HostError{"cannot create the PipeWire context"};
    if (pw_thread_loop_start(loop_) < 0) return connectionError_ = HostError{"cannot start the PipeWire loop"};

    LoopLock lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        const int error = errno;
        return connectionError_ = HostError{std::string("cannot connect to PipeWire: ") + std::strerror(error)};
    }
    pw_core_add_listener(core_, &listeners_->core, &PipeWireCallbacks::coreEvents(), this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &listeners_->registry, &PipeWireCallbacks::registryEvents(), this);
    return std::nullopt;
}

void PipeWireVirtualCamera::shutdown() {
    if (!loop_ || shutDown_) return;
    {
        LoopLock lock(loop_);
        shutDown_ = true;
        for (auto& stream : streams_) {
            if (!stream->stream) continue;
            spa_hook_remove(&stream->listener);
            pw_stream_destroy(stream->stream);
            stream->stream = nullptr;
            stream->taken.clear();
            stream->waiting = nullptr;
        }
        if (registry_) {
            spa_hook_remove(&listeners_->registry);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
            registry_ = nullptr;
        }
        if (core_) {
            spa_hook_remove(&listeners_->core);
            pw_core_disconnect(core_);
            core_ = nullptr;
        }
    }
    pw_thread_loop_stop(loop_);
}

void PipeWireVirtualCamera::setProviderSource(std::weak_ptr<ProviderSource> provider) {
    LoopLock lock(loop_);
    provider_ = std::move(provider);
}

PipeWireVirtualCamera::Stream* PipeWireVirtualCamera::findStream(const std::string& streamID) const {
    for (const auto& stream : streams_) {
        if (stream->description.streamID == streamID) return stream.get();
    }
    return nullptr;
}

std::optional<HostError> PipeWireVirtualCamera::addStream(const DeviceDescription& device,
                                                          const StreamDescription& description) {
    LoopLock lock(loop_);
    if (findStream(description.streamID)) return HostError{"stream " + description.streamID + " exists already"};
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->description = description;
    stream->device = device;
    stream->index = static_cast<int>(streams_.size());
    stream->nodeName = stream->isSource() ? options_.sourceNodeName : options_.sinkNodeName;
    Stream& added = *stream;
    streams_.push_back(std::move(stream));
    // Without a server connection the stream cannot be made yet; the
    // connection's failure is what addDevice() reports.
    if (!core_) return std::nullopt;
    auto error = createStream(added);
    if (error) streams_.pop_back();
    return error;
}

std::optional<HostError> PipeWireVirtualCamera::createStream(Stream& stream) {
    const StreamDescription& description = stream.description;
    const bool source = stream.isSource();

    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, source ? "Capture" : "Playback", PW_KEY_MEDIA_CLASS,
        source ? "Video/Source" : "Video/Sink", PW_KEY_NODE_NAME, stream.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
        source ? stream.device.localizedName.c_str() : description.localizedName.c_str(), nullptr);
    if (source) pw_properties_set(props, PW_KEY_MEDIA_ROLE, "Camera");
    auto set = [props](std::string_view key, const std::string& value) {
        pw_properties_set(props, std::string(key).c_str(), value.c_str());
    };
    set(node_key::kDeviceUid, stream.device.deviceID);
    set(node_key::kDeviceName, stream.device.localizedName);
    set(node_key::kStreamUid, description.streamID);
    set(node_key::kStreamName, description.localizedName);
    set(node_key::kStreamIndex, std::to_string(stream.index));
    set(node_key::kStreamDirection, source ? "source" : "sink");
    if (auto device = stream.device.source.lock()) {
        const auto properties = device->deviceProperties(device->availableProperties());
        if (properties.model) set(node_key::kDeviceModel, *properties.model);
        if (properties.transportType && *properties.transportType == kTransportTypeVirtual) {
            set(node_key::kDeviceTransport, "virtual");
        }
    }
    if (auto provider = provider_.lock()) {
        const auto properties = provider->providerProperties(provider->availableProperties());
        if (properties.name) set(node_key::kProviderName, *properties.name);
        if (properties.manufacturer) set(node_key::kProviderManufacturer, *properties.manufacturer);
    }
    if (source) set(customSinkExtensionProperty, "");

    stream.stream = pw_stream_new(core_, description.localizedName.c_str(), props);
    if (!stream.stream) {
        const int error = errno;
        return HostError{"cannot create the PipeWire stream " + description.localizedName + ": " +
                         std::strerror(error)};
    }
    pw_stream_add_listener(stream.stream, &stream.listener, &PipeWireCallbacks::streamEvents(), &stream);

    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod* params[] = {buildDisplayVideoFormat(builder)};
    // The source drives its own graph from the extension's 60 Hz timers;
    // without a driver a video graph would run at the audio quantum.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS |
                                                    (source ? PW_STREAM_FLAG_DRIVER : PW_STREAM_FLAG_NONE));
    const int result = pw_stream_connect(stream.stream, source ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
                                         flags, params, 1);
    if (result < 0) {
        spa_hook_remove(&stream.listener);
        pw_stream_destroy(stream.stream);
        stream.stream = nullptr;
        return HostError{"cannot connect the PipeWire stream " + description.localizedName + ": " +
                         spa_strerror(result)};
    }
    waitForStreamSettled(stream);
    if (stream.state == PW_STREAM_STATE_ERROR || !stream.nodeID) {
        const std::string reason = stream.error.empty() ? "no node was published" : stream.error;
        spa_hook_remove(&stream.listener);
        pw_stream_destroy(stream.stream);
        stream.stream = nullptr;
        return HostError{"PipeWire refused the stream " + description.localizedName + ": " + reason};
    }
    return std::nullopt;
}

void PipeWireVirtualCamera::waitForStreamSettled(Stream& stream) {
    // Called with the loop locked; the state callback signals the loop.
    while (stream.state != PW_STREAM_STATE_ERROR && !stream.nodeID) {
        if (pw_thread_loop_timed_wait(loop_, kPublishTimeoutSeconds) != 0) break;
    }
}

std::optional<HostError> PipeWireVirtualCamera::addDevice(const DeviceDescription& device) {
    if (connectionError_) return connectionError_;
    if (!core_) return HostError{"not connected to PipeWire"};
    LoopLock lock(loop_);
    for (const auto& stream : streams_) {
        if (stream->device.deviceID == device.deviceID && !stream->stream) {
            return HostError{"the stream " + stream->description.localizedName + " is not published"};
        }
    }
    Log::info("virtual camera " + device.localizedName + " published");
    return std::nullopt;
}

std::vector<ExtensionClient> PipeWireVirtualCamera::connectedClients() const {
    std::lock_guard lock(clientsMutex_);
    return connectedClients_;
}

std::optional<std::uint32_t> PipeWireVirtualCamera::nodeID(const std::string& streamID) const {
    LoopLock lock(loop_);
    const Stream* stream = findStream(streamID);
    return stream ? stream->nodeID : std::nullopt;
}

void PipeWireVirtualCamera::notifyStreamPropertiesChanged(const std::string& streamID,
                                                          const std::map<std::string, std::string>& properties) {
    if (properties.empty()) return;
    LoopLock lock(loop_);
    Stream* stream = findStream(streamID);
    if (shutDown_ || !stream || !stream->stream) return;
    std::vector<spa_dict_item> items;
    items.reserve(properties.size());
    for (const auto& [key, value] : properties) items.push_back(SPA_DICT_ITEM_INIT(key.c_str(), value.c_str()));
    const spa_dict dict = SPA_DICT_INIT(items.data(), static_cast<std::uint32_t>(items.size()));
    pw_stream_update_properties(stream->stream, &dict);
}

void PipeWireVirtualCamera::send(const std::string& streamID, const SampleBuffer& buffer,
                                 std::uint64_t hostTimeNanos) {
    LoopLock lock(loop_);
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
    if (!pixels || pixels->width() != kDisplayPixelWidth || pixels->height() != kDisplayPixelHeight ||
        pixels->pixelFormatType() != PixelBuffer::kPixelFormat32ARGB) {
        Log::error("frame does not match the stream format; dropped");
        return;
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream.stream);
    if (!buffer) return; // every buffer is with the consumers: this frame is dropped
    spa_buffer* spaBuffer = buffer->buffer;
    spa_data& data = spaBuffer->datas[0];
    if (data.data == nullptr || data.maxsize < kFrameBytes) {
        pw_stream_queue_buffer(stream.stream, buffer);
        return;
    }
    auto* destination = static_cast<std::uint8_t*>(data.data);
    for (int y = 0; y < kDisplayPixelHeight; ++y) {
        const auto row = pixels->row(y);
        std::memcpy(destination + static_cast<std::size_t>(y) * kStride, row.data(), kStride);
    }
    data.chunk->offset = 0;
    data.chunk->size = kFrameBytes;
    data.chunk->stride = static_cast<std::int32_t>(kStride);
    data.chunk->flags = SPA_CHUNK_FLAG_NONE;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = static_cast<std::int64_t>(frame.hostTimeNanos);
        header->flags = 0;
        header->seq = stream.sentFrames;
        header->dts_offset = 0;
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
        LoopLock lock(loop_);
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
    const std::uint64_t stride = chunk && chunk->stride > 0 ? static_cast<std::uint64_t>(chunk->stride) : kStride;
    const std::uint64_t offset = chunk ? chunk->offset : 0;
    const std::uint64_t needed = stride * (kDisplayPixelHeight - 1) + kStride;
    const bool usable = data.data != nullptr && chunk != nullptr && stride >= kStride && offset <= data.maxsize &&
                        needed <= data.maxsize - offset && chunk->size >= needed &&
                        (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
    if (!usable) {
        Log::error("sink frame with an unexpected layout; dropped");
        pw_stream_queue_buffer(stream.stream, buffer);
        return consumed;
    }
    const auto* source = static_cast<const std::uint8_t*>(data.data) + offset;
    auto pixels = PixelBuffer::create(PixelSize{kDisplayPixelWidth, kDisplayPixelHeight},
                                      PixelBuffer::kPixelFormat32ARGB, [&](BitmapContext& context) {
                                          auto target = context.data();
                                          for (int y = 0; y < kDisplayPixelHeight; ++y) {
                                              std::memcpy(target.data() + static_cast<std::size_t>(y) *
                                                                              context.bytesPerRow(),
                                                          source + static_cast<std::size_t>(y) * stride, kStride);
                                          }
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
    LoopLock lock(loop_);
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

void PipeWireVirtualCamera::onStreamState(Stream& stream, int state, const char* error) {
    Log::info(stream.description.localizedName + " state " + stateName(state));
    stream.state = state;
    if (state == PW_STREAM_STATE_ERROR) stream.error = error ? error : "unknown error";
    if (!stream.nodeID && state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) {
        const std::uint32_t id = pw_stream_get_node_id(stream.stream);
        if (id != SPA_ID_INVALID) stream.nodeID = id;
    }
    pw_thread_loop_signal(loop_, false);
    reconcile();
}

void PipeWireVirtualCamera::onStreamFormat(Stream& stream, std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || param == nullptr) return;
    spa_video_info_raw info{};
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
        Log::error(stream.description.localizedName + ": unexpected format");
        return;
    }
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const bool source = stream.isSource();
    // The source keeps enough buffers for its consumers. The sink holds one
    // waiting frame and one handed-out frame at most; a third buffer keeps
    // the producer supplied while PipeWire recycles the others.
    const int buffers = source ? 8 : 3;
    const int minBuffers = source ? 2 : 3;
    const int maxBuffers = source ? 16 : 4;
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(buffers, minBuffers, maxBuffers), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(kFrameBytes)), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(static_cast<int>(kStride)), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    pw_stream_update_params(stream.stream, params, 2);
}

void PipeWireVirtualCamera::onRegistryGlobal(std::uint32_t id, const char* type, const spa_dict* props) {
    if (type == nullptr) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        PipeWireLinkGraph::Client client;
        client.id = id;
        if (auto pid = parsePipeWireId(props ? spa_dict_lookup(props, PW_KEY_SEC_PID) : nullptr);
            pid && *pid > 0 && *pid <= 0x7fffffffu) {
            client.processIdentifier = static_cast<int>(*pid);
        }
        if (const char* name = props ? spa_dict_lookup(props, PW_KEY_APP_NAME) : nullptr) client.applicationName = name;
        graph_.addClient(std::move(client));
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        graph_.addNode(id, parsePipeWireId(props ? spa_dict_lookup(props, PW_KEY_CLIENT_ID) : nullptr));
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        auto output = parsePipeWireId(props ? spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE) : nullptr);
        auto input = parsePipeWireId(props ? spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE) : nullptr);
        if (!output || !input) return;
        graph_.addLink({id, *output, *input});
    } else {
        return;
    }
    reconcile();
}

void PipeWireVirtualCamera::onRegistryGlobalRemove(std::uint32_t id) {
    graph_.remove(id);
    reconcile();
}

void PipeWireVirtualCamera::onCoreError(std::uint32_t id, int res, const char* message) {
    const std::string text = std::string(message ? message : "") + " (" + spa_strerror(res) + ")";
    Log::error("PipeWire error on object " + std::to_string(id) + ": " + text);
    if (id == PW_ID_CORE && res == -EPIPE && options_.onConnectionLost) {
        postToClientQueue([callback = options_.onConnectionLost, text] { callback(text); });
    }
}

void PipeWireVirtualCamera::postToClientQueue(std::function<void()> work) { clientQueue_->async(std::move(work)); }

void PipeWireVirtualCamera::reconcile() {
    if (shutDown_) return;
    std::weak_ptr<PipeWireVirtualCamera> weakSelf = weak_from_this();
    std::vector<ExtensionClient> linkedClients;

    for (auto& stream : streams_) {
        if (!stream->nodeID) continue;
        const auto peers = graph_.linksOf(*stream->nodeID);
        std::erase_if(stream->links, [&peers](const auto& entry) {
            return std::none_of(peers.begin(), peers.end(),
                                [&entry](const auto& peer) { return peer.linkID == entry.first; });
        });
        for (const auto& peer : peers) {
            LinkState& state = stream->links.try_emplace(peer.linkID, LinkState::Unresolved).first->second;
            if (!peer.peerClient) continue;
            const auto& peerClient = *peer.peerClient;
            ExtensionClient client{peerClient.id, peerClient.processIdentifier.value_or(0),
                                   "PipeWire client " + std::to_string(peerClient.id) + " (" +
                                       peerClient.applicationName + ")"};
            if (peerClient.processIdentifier &&
                std::none_of(linkedClients.begin(), linkedClients.end(),
                             [&client](const auto& known) { return known.clientID == client.clientID; })) {
                linkedClients.push_back(client);
            }
            if (state != LinkState::Unresolved) continue;
            state = LinkState::Pending;
            postToClientQueue([weakSelf, source = stream->description.source,
                               streamID = stream->description.streamID, linkID = peer.linkID, client] {
                auto owner = source.lock();
                const bool authorized = owner && owner->authorizedToStartStream(client);
                auto self = weakSelf.lock();
                if (!self) return;
                LoopLock lock(self->loop_);
                if (Stream* stream = self->findStream(streamID)) self->finishAuthorization(*stream, linkID, authorized);
            });
        }

        const bool anyAuthorized = std::any_of(stream->links.begin(), stream->links.end(), [](const auto& entry) {
            return entry.second == LinkState::Authorized;
        });
        const bool started = stream->state == PW_STREAM_STATE_STREAMING && anyAuthorized;
        if (started != stream->started) {
            stream->started = started;
            postToClientQueue([source = stream->description.source, started] {
                if (auto owner = source.lock()) started ? owner->startStream() : owner->stopStream();
            });
        }
    }

    // Keep the order in which clients came; report who came and who left.
    std::vector<ExtensionClient> previous;
    std::vector<ExtensionClient> current;
    {
        std::lock_guard lock(clientsMutex_);
        previous = connectedClients_;
    }
    auto contains = [](const std::vector<ExtensionClient>& list, const ExtensionClient& client) {
        return std::any_of(list.begin(), list.end(),
                           [&client](const auto& known) { return known.clientID == client.clientID; });
    };
    for (const auto& client : previous) {
        if (contains(linkedClients, client)) current.push_back(client);
    }
    for (const auto& client : linkedClients) {
        if (!contains(current, client)) current.push_back(client);
    }
    for (const auto& client : previous) {
        if (!contains(current, client)) {
            postToClientQueue([provider = provider_, client] {
                if (auto owner = provider.lock()) owner->disconnect(client);
            });
        }
    }
    for (const auto& client : current) {
        if (!contains(previous, client)) {
            postToClientQueue([provider = provider_, client] {
                if (auto owner = provider.lock()) owner->connect(client);
            });
        }
    }
    std::lock_guard lock(clientsMutex_);
    connectedClients_ = std::move(current);
}

void PipeWireVirtualCamera::finishAuthorization(Stream& stream, std::uint32_t linkID, bool authorized) {
    auto link = stream.links.find(linkID);
    if (link == stream.links.end() || shutDown_) return;
    link->second = authorized ? LinkState::Authorized : LinkState::Refused;
    if (!authorized) {
        Log::error(stream.description.localizedName + ": link " + std::to_string(linkID) +
                   " from an unauthorized client refused");
        if (registry_) pw_registry_destroy(registry_, linkID);
    }
    reconcile();
}

} // namespace lumeport
