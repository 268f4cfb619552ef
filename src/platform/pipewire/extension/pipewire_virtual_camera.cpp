/*
 * Publishes the virtual camera as PipeWire nodes: a Video/Source that applications read and a
 * Video/Sink that the background application feeds. connect() starts the loop thread and reaches
 * the server, addStream() creates a node and waits until it has an id, and addDevice() afterwards
 * reports whether that worked. Stream events then enter through static trampolines on the loop
 * thread, which holds the loop lock while it dispatches; methods such as addStream() and nodeID()
 * take the same lock. The format a client negotiates sets the frame layout, pace and buffers.
 * shutdown() tears this down and stops the thread last.
 */
#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include "common/log.h"
#include "common/lp_const.h"
#include "common/serial_queue.h"
#include "platform/pipewire/common/buffer_params.h"
#include "platform/pipewire/common/internal_link_format.h"
#include "platform/pipewire/common/pipewire_events.h"
#include "platform/pipewire/common/pipewire_loop.h"
#include "platform/pipewire/extension/client_format_streams.h"
#include "platform/pipewire/extension/client_video_formats.h"
#include "platform/pipewire/extension/virtual_camera_impostors.h"
#include "platform/pipewire/extension/virtual_camera_stream.h"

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

// How long publishing a stream may take before it counts as failed.
constexpr int kPublishTimeoutSeconds = 5;

const char* stateName(int state) { return pw_stream_state_as_string(static_cast<pw_stream_state>(state)); }

} // namespace

// Static trampolines from the streams' C callbacks to the members.
struct PipeWireCallbacks {
    // The data pointer is the Stream that createStream() registered with the listener. Each Stream
    // is allocated on its own, so growth of streams_ does not move it under the callbacks.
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

    // A listener keeps a pointer to this table rather than a copy, so the table is a function
    // static that outlives the streams using it.
    static const pw_stream_events& streamEvents() {
        static const auto events = makePipeWireEvents<pw_stream_events>(PW_VERSION_STREAM_EVENTS, [](auto& e) {
            e.state_changed = streamState;
            e.param_changed = streamParamChanged;
            e.process = streamProcess;
            e.remove_buffer = streamRemoveBuffer;
        });
        return events;
    }
};

const pw_stream_events& PipeWireVirtualCamera::streamEvents() { return PipeWireCallbacks::streamEvents(); }

// connect() calls weak_from_this(), which works only for an object already held by a shared_ptr,
// hence a factory that returns one.
std::shared_ptr<PipeWireVirtualCamera> PipeWireVirtualCamera::create(Options options) {
    initializePipeWire();
    return std::shared_ptr<PipeWireVirtualCamera>(new PipeWireVirtualCamera(std::move(options)));
}

PipeWireVirtualCamera::PipeWireVirtualCamera(Options options)
    : options_(std::move(options)),
      listeners_(std::make_unique<Listeners>()),
      impostorGuard_(std::make_unique<ImpostorGuard>()),
      sizedFrames_(options_.screens, options_.pictureFit),
      clientQueue_(SerialQueue::create("pipewire clients")) {
    // The names are settled here because addStream() copies them into each stream's nodeName.
    if (options_.sourceNodeName.empty()) options_.sourceNodeName = std::string(kSourceNodeName);
    if (options_.sinkNodeName.empty()) options_.sinkNodeName = std::string(kSinkNodeName);
}

// shutdown() has to come first: it stops the loop thread, after which nothing dispatches on the
// context. The context goes before the loop because it was built on that loop.
PipeWireVirtualCamera::~PipeWireVirtualCamera() {
    shutdown();
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

// A failure is returned and also kept in connectionError_, so that addDevice() can report it
// later. Whatever was created before the failure stays in the members for the destructor to
// release.
std::optional<HostError> PipeWireVirtualCamera::connect() {
    loop_ = pw_thread_loop_new("lumeport-pipewire", nullptr);
    if (!loop_) return connectionError_ = HostError{"cannot create the PipeWire loop"};
    // The camera talks only to PipeWire: without the D-Bus support the
    // context would load by default, about 1 MB of libraries (D-Bus and what
    // it pulls in) stays out of this process.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), pw_properties_new("support.dbus", "false", nullptr), 0);
    if (!context_) return connectionError_ = HostError{"cannot create the PipeWire context"};
    if (pw_thread_loop_start(loop_) < 0) return connectionError_ = HostError{"cannot start the PipeWire loop"};

    // The loop thread already runs. Holding its lock until the end of connect() keeps it from
    // dispatching events before the core and registry listeners are in place, so the first
    // announced objects are not missed.
    PipeWireLoopLock lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        // errno is copied at once, since building the message may allocate and overwrite it.
        const int error = errno;
        return connectionError_ = HostError{std::string("cannot connect to PipeWire: ") + std::strerror(error)};
    }
    pw_core_add_listener(core_, &listeners_->core, &PipeWireGraphEvents<PipeWireVirtualCamera>::core(), this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &listeners_->registry, &PipeWireGraphEvents<PipeWireVirtualCamera>::registry(),
                             this);
    // The timer holds only a weak pointer, so it does not keep the camera alive; a tick that comes
    // after the camera has gone does nothing, and one that succeeds keeps it alive for the length
    // of the call.
    reauthorizationTimer_ = clientQueue_->makeTimer(kReauthorizationInterval, kReauthorizationInterval,
                                                    [weakSelf = weak_from_this()] {
                                                        if (auto self = weakSelf.lock()) self->reauthorizeLinks();
                                                    });
    reauthorizationTimer_->resume();
    // Signalling this event makes the loop thread run reconcile(), so another thread can ask for
    // it without running it itself.
    reconcileEvent_ = pw_loop_add_event(
        pw_thread_loop_get_loop(loop_),
        [](void* data, std::uint64_t) { static_cast<PipeWireVirtualCamera*>(data)->reconcile(); }, this);
    startServingCheck();
    return std::nullopt;
}

// The destructor calls this too, so it has to bear a second call: shutDown_ makes that return at
// once, as does a camera whose loop was never created.
void PipeWireVirtualCamera::shutdown() {
    if (!loop_ || shutDown_) return;
    if (reauthorizationTimer_) reauthorizationTimer_->cancel();
    stopReaderOutputs();
    {
        PipeWireLoopLock lock(loop_);
        // Set under the lock, so that notifyStreamPropertiesChanged(), which tests it under the
        // same lock, cannot go on to use a stream destroyed below.
        shutDown_ = true;
        stopServingCheck();
        // The member is cleared before the source is destroyed, so no pointer to a dead source is
        // left behind.
        if (reconcileEvent_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), std::exchange(reconcileEvent_, nullptr));
        destroyFormatStreams();
        stopImpostorGuard();
        for (auto& stream : streams_) {
            releaseServerNode(*stream);
            if (!stream->stream) continue;
            // The hook goes before the stream: destroying a stream changes its state, and with the
            // listener still attached that would call onStreamState() and run reconcile() in the
            // middle of the teardown.
            spa_hook_remove(&stream->listener);
            pw_stream_destroy(stream->stream);
            stream->stream = nullptr;
            stream->taken.clear();
            stream->waiting = nullptr;
        }
        // The streams were made on this core connection, so it closes only after they have gone.
        disconnectPipeWire(registry_, listeners_->registry, core_, listeners_->core);
    }
    // Stopping joins the loop thread, which needs the lock to finish its iteration. The inner
    // block has released it by now; holding it here would deadlock.
    pw_thread_loop_stop(loop_);
}

// createStream() reads the provider while it fills in the node properties, so it must be set
// before addStream() for the provider's name and manufacturer to reach the node.
void PipeWireVirtualCamera::setProviderSource(std::weak_ptr<ProviderSource> provider) {
    PipeWireLoopLock lock(loop_);
    provider_ = std::move(provider);
}

// Searches the camera's own streams before the format streams, so the former win if a name occurs
// in both. The pointer is borrowed and good only while the stream stays in its list.
PipeWireVirtualCamera::Stream* PipeWireVirtualCamera::findStreamByNodeName(const std::string& nodeName) const {
    for (const auto& stream : streams_) {
        if (stream->nodeName == nodeName) return stream.get();
    }
    for (const auto& formatStream : formatStreams_) {
        if (formatStream->stream->nodeName == nodeName) return formatStream->stream.get();
    }
    return nullptr;
}

PipeWireVirtualCamera::Stream* PipeWireVirtualCamera::findStream(const std::string& streamID) const {
    for (const auto& stream : streams_) {
        if (stream->description.streamID == streamID) return stream.get();
    }
    return nullptr;
}

// Registers the stream and, when connected, publishes its node. A repeated streamID is refused
// before anything changes.
std::optional<HostError> PipeWireVirtualCamera::addStream(const DeviceDescription& device,
                                                          const StreamDescription& description) {
    PipeWireLoopLock lock(loop_);
    if (findStream(description.streamID)) return HostError{"stream " + description.streamID + " exists already"};
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->description = description;
    stream->device = device;
    // The index is the position in the list: the first stream gets 0, the second 1. createStream()
    // publishes it as a node property.
    stream->index = static_cast<int>(streams_.size());
    stream->nodeName = stream->isSource() ? options_.sourceNodeName : options_.sinkNodeName;
    Stream& added = *stream;
    // The stream joins the list before its node exists, because createStream() gives up the loop
    // lock while it waits and the callbacks that run meanwhile may look the stream up. The
    // reference taken above stays good, as only the owning pointer moves.
    streams_.push_back(std::move(stream));
    // Without a server connection the stream cannot be made yet; the
    // connection's failure is what addDevice() reports.
    if (!core_) return std::nullopt;
    auto error = createStream(added);
    if (error) {
        // Taking the failed stream out again leaves its streamID free for another attempt.
        streams_.pop_back();
    } else if (added.isSource()) {
        added.outputs.add(std::make_shared<StreamOutput>(added));
        keepIdleFormatStreams();
    }
    return error;
}

std::optional<HostError> PipeWireVirtualCamera::createStream(Stream& stream) {
    const StreamDescription& description = stream.description;
    const bool source = stream.isSource();

    // The source is described by the device's name, so applications that list cameras by
    // description show the camera rather than one of its streams. The sink carries its stream's
    // own name.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, source ? "Capture" : "Playback", PW_KEY_MEDIA_CLASS,
        source ? "Video/Source" : "Video/Sink", PW_KEY_NODE_NAME, stream.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
        source ? stream.device.localizedName.c_str() : description.localizedName.c_str(), nullptr);
    if (source) pw_properties_set(props, PW_KEY_MEDIA_ROLE, "Camera");
    // The key is copied to a std::string because a string_view need not end in a null character.
    // pw_properties_set() copies both strings, so temporaries may be passed.
    auto set = [props](std::string_view key, const std::string& value) {
        pw_properties_set(props, std::string(key).c_str(), value.c_str());
    };
    set(node_key::kDeviceUid, stream.device.deviceID);
    set(node_key::kDeviceName, stream.device.localizedName);
    set(node_key::kStreamUid, description.streamID);
    set(node_key::kStreamName, description.localizedName);
    set(node_key::kStreamIndex, std::to_string(stream.index));
    set(node_key::kStreamDirection, source ? "source" : "sink");
    // Device and provider are held weakly. If one has gone, or does not give a property, the node
    // is published without that entry instead of failing.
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
    if (source) {
        set(format_stream_key::kCameraFormat, "");
        set(customSinkExtensionProperty, "");
        set(customV4l2ReadersProperty, "");
        set(customV4l2DeviceProperty, "");
    }

    // pw_stream_new() takes ownership of props even when it fails, so no path below frees them.
    stream.stream = pw_stream_new(core_, description.localizedName.c_str(), props);
    if (!stream.stream) {
        const int error = errno;
        return HostError{"cannot create the PipeWire stream " + description.localizedName + ": " +
                         std::strerror(error)};
    }
    // The listener is attached before connecting, because the node id is recorded in
    // onStreamState() and the wait below depends on it.
    pw_stream_add_listener(stream.stream, &stream.listener, &PipeWireCallbacks::streamEvents(), &stream);

    // Video applications choose among the client formats; the sink takes
    // only what the background application sends.
    std::uint8_t podBuffer[8192];
    // The pods in params point into podBuffer, so the buffer has to live until pw_stream_connect()
    // has copied them.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    std::vector<const spa_pod*> params = source ? buildVideoModeList(builder, kClientVideoModes)
                                                : buildVideoFormatList(builder, kInternalLinkFormat);
    // The source drives its own graph from the extension's 60 Hz timers;
    // without a driver a video graph would run at the audio quantum.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS |
                                                    (source ? PW_STREAM_FLAG_DRIVER : PW_STREAM_FLAG_NONE));
    // Without PW_STREAM_FLAG_RT_PROCESS the process callback runs on the loop thread, under the
    // same lock as the other handlers. Without PW_STREAM_FLAG_AUTOCONNECT the stream does not ask
    // to be linked to anything by itself.
    const int result = pw_stream_connect(stream.stream, source ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
                                         flags, params.data(), static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        spa_hook_remove(&stream.listener);
        pw_stream_destroy(stream.stream);
        stream.stream = nullptr;
        return HostError{"cannot connect the PipeWire stream " + description.localizedName + ": " +
                         spa_strerror(result)};
    }
    waitForStreamSettled(stream);
    // The wait also ends on a timeout. Then the state is no error and stream.error is empty, but
    // the node id is missing, which gives "no node was published".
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
        // Waiting releases the loop lock, without which the loop thread could not deliver the
        // state change awaited here. A wakeup may concern another stream, so the condition is
        // tested again each time; a nonzero result means the time ran out.
        if (pw_thread_loop_timed_wait(loop_, kPublishTimeoutSeconds) != 0) break;
    }
}

// Creates nothing itself: the nodes come from addStream(), which must have run for the device's
// streams before. This reports a failed connection first, then a stream of the device that has no
// PipeWire stream behind it.
std::optional<HostError> PipeWireVirtualCamera::addDevice(const DeviceDescription& device) {
    if (connectionError_) return connectionError_;
    if (!core_) return HostError{"not connected to PipeWire"};
    PipeWireLoopLock lock(loop_);
    for (const auto& stream : streams_) {
        if (stream->device.deviceID == device.deviceID && !stream->stream) {
            return HostError{"the stream " + stream->description.localizedName + " is not published"};
        }
    }
    Log::info("virtual camera " + device.localizedName + " published");
    return std::nullopt;
}

std::vector<ExtensionClient> PipeWireVirtualCamera::connectedClients() const {
    // The client list has its own mutex and is returned as a copy, so callers neither wait for the
    // loop nor see the list change while they read it.
    std::lock_guard lock(clientsMutex_);
    return connectedClients_;
}

// An unknown stream and one whose node has no id yet both give nullopt.
std::optional<std::uint32_t> PipeWireVirtualCamera::nodeID(const std::string& streamID) const {
    PipeWireLoopLock lock(loop_);
    const Stream* stream = findStream(streamID);
    return stream ? stream->nodeID : std::nullopt;
}

void PipeWireVirtualCamera::notifyStreamPropertiesChanged(const std::string& streamID,
                                                          const std::map<std::string, std::string>& properties) {
    if (properties.empty()) return;
    PipeWireLoopLock lock(loop_);
    Stream* stream = findStream(streamID);
    if (shutDown_ || !stream || !stream->stream) return;
    // The device path also goes to the impostor watch, which would otherwise take the session
    // manager's node for that device, bearing the camera's name, for an impostor.
    if (const auto device = properties.find(std::string(customV4l2DeviceProperty));
        device != properties.end()) {
        impostorGuard_->watch.setOwnV4l2Device(device->second);
    }
    std::vector<spa_dict_item> items;
    items.reserve(properties.size());
    // The items only borrow the strings of properties, which outlives the call below. The update
    // changes the keys given here and leaves the node's other properties as they were.
    for (const auto& [key, value] : properties) items.push_back(SPA_DICT_ITEM_INIT(key.c_str(), value.c_str()));
    const spa_dict dict = SPA_DICT_INIT(items.data(), static_cast<std::uint32_t>(items.size()));
    pw_stream_update_properties(stream->stream, &dict);
}

// Runs on the loop thread with the lock held. State, error text and node id are stored before the
// signal, so that createStream() finds them complete when its wait ends.
void PipeWireVirtualCamera::onStreamState(Stream& stream, int state, const char* error) {
    Log::info(stream.description.localizedName + " state " + stateName(state));
    stream.state = state;
    if (state == PW_STREAM_STATE_ERROR) stream.error = error ? error : "unknown error";
    // The id is unknown until the server has bound the node: an early state change can still yield
    // SPA_ID_INVALID, and a later one then fills it in. Once set it is not asked for again.
    if (!stream.nodeID && state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) {
        const std::uint32_t id = pw_stream_get_node_id(stream.stream);
        if (id != SPA_ID_INVALID) stream.nodeID = id;
    }
    // Wakes waitForStreamSettled(); false means the loop does not stop until the waiter has
    // accepted the signal.
    pw_thread_loop_signal(loop_, false);
    reconcile();
}

// Answers a negotiated format with the buffers to allocate for it, which PipeWire expects from
// within this callback. The sink has one fixed layout; for the source the layout, pace and
// published format follow the client's choice.
void PipeWireVirtualCamera::onStreamFormat(Stream& stream, std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format) return;
    if (param == nullptr) {
        // The last client went: the next one may choose another format.
        if (stream.isSource() && stream.clientLayout) {
            stream.clientLayout.reset();
            stream.streamedFormat.clear();
            publishStreamedFormat(stream);
        }
        return;
    }
    spa_video_info_raw info{};
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    // The order matters: the raw video parser runs only once the pod has proved to be raw video.
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
        Log::error(stream.description.localizedName + ": unexpected format");
        return;
    }
    if (!stream.isSource()) {
        // The sink copies each frame in its own cycle and gives the buffer
        // back at once, so two keep 60 frames a second (measured with the
        // frame-path benchmark; one halves the rate): the producer fills one
        // while the other travels.
        updateFrameBufferParams(stream.stream, kInternalLinkFrameLayout, BufferCount{2, 2, 4});
        return;
    }
    // The source sends its frames in the format its clients chose. A
    // client holds several buffers at a time (GStreamer's source asks for
    // sixteen and at least eight; its source and a sink or rate filter after
    // it keep the last ones) while one travels and one comes back: a client
    // holding them got 45 of 60 frames a second with four buffers, 55 with
    // eight, every frame with sixteen (measured with GStreamer clients
    // ending in videorate): a client returns one buffer per cycle, so two
    // it lets go of at once are one too few until a frame is dropped. The
    // count is what the client asks for within the range; with sixteen, a
    // 1024x768 ARGB stream holds 50 MB while such a client reads it.
    const auto format = clientPixelFormat(info.format);
    const FrameSize size{info.size.width, info.size.height};
    // Cleared first, so that a format the camera cannot serve does not leave the previous client's
    // layout in use. A layout is made only if both the pixel format and the size are among those
    // supported.
    stream.clientLayout.reset();
    if (format && isClientFrameSize(size)) stream.clientLayout = clientFrameLayout(*format, size.width, size.height);
    if (!stream.clientLayout) {
        Log::error(stream.description.localizedName + ": unexpected format");
        stream.streamedFormat.clear();
        publishStreamedFormat(stream);
        return;
    }
    // Whole frames a second: 30/1 gives 30 and 30000/1001 gives 29. A zero denominator gives 0
    // instead of a division by zero.
    const std::uint32_t framesPerSecond =
        info.framerate.denom > 0 ? info.framerate.num / info.framerate.denom : 0;
    stream.pacer.setRate(framesPerSecond);
    Log::info(stream.description.localizedName + " streams " + std::string(clientPixelFormatName(*format)) + " " +
              frameSizeName(size) + " at " + std::to_string(framesPerSecond) + " frames a second");
    stream.streamedFormat = clientFormatValue(info.format, size.width, size.height, framesPerSecond);
    publishStreamedFormat(stream);
    // The buffer size follows the layout just chosen: a 1024x768 ARGB frame takes 1024 * 768 * 4 =
    // 3145728 bytes.
    updateFrameBufferParams(stream.stream, stream.clientLayout->frameBytes, stream.clientLayout->stride[0],
                            BufferCount{16, 2, 16});
}

void PipeWireVirtualCamera::setPictureFit(PictureFit fit) {
    // Stream callbacks run under this lock, so the fit cannot change while one of them is at work.
    PipeWireLoopLock lock(loop_);
    sizedFrames_.setPictureFit(fit);
}

// Errors are logged whatever object they concern, but only EPIPE on the core itself means that the
// connection has gone; an error on a single object leaves the camera running.
void PipeWireVirtualCamera::onCoreError(std::uint32_t id, int res, const char* message) {
    const std::string text = std::string(message ? message : "") + " (" + spa_strerror(res) + ")";
    Log::error("PipeWire error on object " + std::to_string(id) + ": " + text);
    if (id == PW_ID_CORE && res == -EPIPE && options_.onConnectionLost) {
        // The callback leaves the loop thread because it may lead to shutdown(), which joins that
        // thread, and a thread cannot join itself. Callback and text are captured by value, as the
        // work can run after this method has returned.
        postToClientQueue([callback = options_.onConnectionLost, text] { callback(text); });
    }
}

void PipeWireVirtualCamera::postToClientQueue(std::function<void()> work) { clientQueue_->async(std::move(work)); }

} // namespace lumeport
