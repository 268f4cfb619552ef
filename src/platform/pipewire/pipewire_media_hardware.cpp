/*
 * Presents the PipeWire graph as numbered devices and streams with string properties, and feeds
 * frames to a chosen sink node through an output stream of its own. Callbacks on the loop thread
 * fill nodes_ from registry and node info events; the calls that look at the graph take the loop
 * lock, reconnect when needed and answer from that map. To send frames, a caller takes a queue
 * with copyBufferQueue(), connects it with startStream(), then enqueues, and a free buffer is
 * filled, queued and pushed by triggering a graph cycle. When a sink or the connection goes away,
 * the output is marked failed but kept, so the queue's owner learns of it from the next enqueue
 * and must take a new queue.
 */
#include "platform/pipewire/pipewire_media_hardware.h"

#include "common/log.h"
#include "common/lp_const.h"
#include "platform/pipewire/display_video_format.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace lumeport {

namespace {

using namespace pipewire_media_status;

// Bytes of one row without padding. The same number is offered to PipeWire as the buffer stride,
// used as the length of each row copy and written into the chunk, so the three must change
// together.
constexpr std::uint32_t kStride = static_cast<std::uint32_t>(kDisplayPixelWidth) * PixelBuffer::kBytesPerPixel;
// Serves both as the buffer size requested in onOutputFormat() and as the minimum queueEnqueue()
// accepts before it copies.
constexpr std::uint32_t kFrameBytes = kStride * static_cast<std::uint32_t>(kDisplayPixelHeight);
// The output keeps one frame: the queue has room exactly while a free
// buffer can be taken.
constexpr int kQueueCapacity = 1;
// Used both as the stream's name and as its node name property, so this is what the graph shows
// for the output.
const char* const kOutputNodeName = "corvane-lumeport-feed";

// Reads the code from its highest byte down, so 0x676C6F62 gives "glob". A byte outside printable
// ASCII becomes '?', which keeps the text four characters long and usable inside a property key.
std::string fourCharacters(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(code >> (24 - 8 * i));
        text[static_cast<std::size_t>(i)] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    return text;
}

// Accepts a text only if the whole of it is a decimal number that fits an int: "12" gives 12,
// while "12a", "+1", an empty text and an out-of-range number give nothing. A minus sign is
// accepted.
std::optional<int> parseIndex(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Device and system properties are answered for this one scope and element; node properties carry
// both in their key instead.
bool isGlobalMain(const MediaPropertyAddress& address) {
    return address.scope == media_selector::kScopeGlobal && address.element == media_selector::kElementMain;
}

// Holds the PipeWire loop's lock for a scope.
class LoopLock {
public:
    // The loop's lock is recursive, so a method that holds it can call another that takes it
    // again. While it is held, the loop thread dispatches no callbacks.
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

} // namespace

// Builds the name under which a node publishes a property. Selector "abcd", scope "glob" and
// element 0 give "4cc_abcd_glob_0000". The element is padded to at least four digits; the longest
// 32-bit value has ten, which fits the buffer with its terminator.
std::string pipewirePropertyKey(const MediaPropertyAddress& address) {
    char element[16];
    std::snprintf(element, sizeof element, "%04u", static_cast<unsigned>(address.element));
    return "4cc_" + fourCharacters(address.selector) + "_" + fourCharacters(address.scope) + "_" + element;
}

// A node of the graph with the properties its last info event carried.
struct PipeWireMediaHardware::Node {
    PipeWireMediaHardware* owner = nullptr;
    // The registry's id for the node, which is also the stream's object id towards callers.
    std::uint32_t id = 0;
    std::string name;
    // The binding that delivers info events. It must be destroyed after its listener hook is
    // removed and before the core is disconnected.
    pw_proxy* proxy = nullptr;
    // PipeWire links the hook into its own list and gets this node's address as callback data, so
    // a node must not move in memory while it is bound.
    spa_hook objectListener{};
    // False between the bind and the first info event with properties; findStreamNode() hides the
    // node for that time, since its keys are not known yet.
    bool infoSeen = false;
    std::map<std::string, std::string> props;

    // An empty value counts as no device, so such a node appears under no device and cannot be
    // opened as a sink.
    std::optional<std::string> deviceUid() const {
        auto it = props.find(std::string(node_key::kDeviceUid));
        if (it == props.end() || it->second.empty()) return std::nullopt;
        return it->second;
    }
    // A missing or unreadable index becomes the largest int, which sorts the stream behind those
    // with a usual index instead of rejecting it.
    int streamIndex() const {
        auto it = props.find(std::string(node_key::kStreamIndex));
        return it == props.end() ? std::numeric_limits<int>::max()
                                 : parseIndex(it->second).value_or(std::numeric_limits<int>::max());
    }
    // An explicit direction key decides alone, even against the media class. The class is
    // consulted only when that key is absent.
    bool isSink() const {
        auto direction = props.find(std::string(node_key::kStreamDirection));
        if (direction != props.end()) return direction->second == "sink";
        auto mediaClass = props.find(PW_KEY_MEDIA_CLASS);
        return mediaClass != props.end() && mediaClass->second == "Video/Sink";
    }
};

// The output stream behind one sink buffer queue.
struct PipeWireMediaHardware::SinkOutput {
    PipeWireMediaHardware* owner = nullptr;
    // Identifies the output towards its Queue, which holds no pointer to it. A serial whose output
    // is gone simply finds nothing.
    std::uint64_t serial = 0;
    // Id of the sink node at the time the queue was taken, matched against removed nodes to notice
    // that the sink went away.
    MediaObjectID streamID = 0;
    std::string targetName;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    int state = PW_STREAM_STATE_UNCONNECTED;
    // Set once the connect request was accepted, which is earlier than the stream reaching its
    // streaming state.
    bool started = false;
    // Set once the output can carry no more frames: the connection or the
    // sink went away, or PipeWire put the stream into its error state.
    std::optional<MediaStatus> failure;
    // A free buffer taken by count() for the next frame.
    pw_buffer* held = nullptr;
    // Also the sequence number of the next frame. It grows only when a frame is queued, so dropped
    // frames leave no gap.
    std::uint64_t sentFrames = 0;
};

struct PipeWireMediaHardware::Listener {
    MediaObjectID object = 0;
    MediaPropertyAddress address;
    // The address as a property key, computed once at registration because each info event
    // compares it with the node's properties.
    std::string key;
    DispatchQueue* queue = nullptr; // not owned: the registering code keeps it alive while registered
    PropertyListenerBlock block;
    // Cleared on removal, so that a notification already posted does nothing.
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
};

// The hooks are linked into PipeWire's listener lists while registered, so they need an address
// that stays fixed until disconnect() removes them.
struct PipeWireMediaHardware::Hooks {
    spa_hook core{};
    spa_hook registry{};
};

// What the manager holds: serial-numbered access to an output of the
// hardware, which it reaches through a weak back-reference.
class PipeWireMediaHardware::Queue final : public SinkBufferQueue {
public:
    Queue(std::weak_ptr<PipeWireMediaHardware> owner, std::uint64_t serial)
        : owner_(std::move(owner)), serial_(serial) {}
    // The queue owns its output: dropping the last reference to it destroys the stream. If the
    // hardware went first, its destructor has already done so.
    ~Queue() override {
        if (auto owner = owner_.lock()) owner->destroyOutput(serial_);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Without its hardware the queue reports itself full, so a producer that checks for room holds
    // its frame back. One that enqueues regardless gets kNotRunning.
    int count() const override {
        auto owner = owner_.lock();
        return owner ? owner->queueCount(serial_) : kQueueCapacity;
    }
    int capacity() const override { return kQueueCapacity; }
    MediaStatus enqueue(SampleBuffer buffer) override {
        auto owner = owner_.lock();
        return owner ? owner->queueEnqueue(serial_, buffer) : kNotRunning;
    }

private:
    std::weak_ptr<PipeWireMediaHardware> owner_;
    std::uint64_t serial_;
};

// Static trampolines from PipeWire's C callbacks to the members.
struct PipeWireMediaCallbacks {
    // The data pointer in these functions is the one passed when the listener was added: the
    // hardware for core and registry, the Node for node events and the SinkOutput for stream
    // events.
    static void registryGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                               const spa_dict* props) {
        static_cast<PipeWireMediaHardware*>(data)->onRegistryGlobal(id, type, props);
    }
    static void registryGlobalRemove(void* data, std::uint32_t id) {
        static_cast<PipeWireMediaHardware*>(data)->onRegistryGlobalRemove(id);
    }
    static void coreDone(void* data, std::uint32_t id, int seq) {
        static_cast<PipeWireMediaHardware*>(data)->onCoreDone(id, seq);
    }
    static void coreError(void* data, std::uint32_t id, int, int res, const char* message) {
        static_cast<PipeWireMediaHardware*>(data)->onCoreError(id, res, message);
    }
    static void nodeInfo(void* data, const pw_node_info* info) {
        auto* node = static_cast<PipeWireMediaHardware::Node*>(data);
        // An info event can be about something other than properties. Without the mask check,
        // onNodeInfo() would treat such an event as a new property set.
        if (info && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) node->owner->onNodeInfo(*node, info->props);
    }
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

    static const pw_registry_events& registryEvents() {
        // PipeWire keeps a pointer to the table instead of copying it, so it has to outlive the
        // listener, hence the static. Callbacks left null by the zero initialization are skipped.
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
            e.done = coreDone;
            e.error = coreError;
            return e;
        }();
        return events;
    }
    static const pw_node_events& nodeEvents() {
        static const pw_node_events events = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = nodeInfo;
            return e;
        }();
        return events;
    }
    // Frames are written and queued by enqueue() and pushed out by
    // triggering the stream; there is no process callback.
    static const pw_stream_events& outputEvents() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = outputState;
            e.param_changed = outputParamChanged;
            e.remove_buffer = outputRemoveBuffer;
            return e;
        }();
        return events;
    }
};

std::shared_ptr<PipeWireMediaHardware> PipeWireMediaHardware::create() { return create(Options{}); }

std::shared_ptr<PipeWireMediaHardware> PipeWireMediaHardware::create(Options options) {
    static std::once_flag initialized;
    // The library is initialized once per process, before the first loop is made, however many
    // instances are created.
    std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
    // The object has to be owned by a shared_ptr, because copyBufferQueue() hands out
    // weak_from_this().
    std::shared_ptr<PipeWireMediaHardware> hardware(new PipeWireMediaHardware(std::move(options)));
    // The constructor reports failure by leaving a null pointer: no loop, or no context when the
    // context or the loop's thread could not be started.
    if (!hardware->loop_ || !hardware->context_) fatalError("cannot create the PipeWire loop of the media layer");
    return hardware;
}

PipeWireMediaHardware::PipeWireMediaHardware(Options options)
    : options_(std::move(options)), hooks_(std::make_unique<Hooks>()) {
    loop_ = pw_thread_loop_new("lumeport-media", nullptr);
    if (!loop_) return;
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) return;
    // The context is created before the thread starts, so no lock is needed up to here. On failure
    // it is destroyed and nulled, which is how create() recognizes the error.
    if (pw_thread_loop_start(loop_) < 0) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
}

PipeWireMediaHardware::~PipeWireMediaHardware() {
    if (loop_) {
        {
            // The teardown runs under the lock so that no callback sees half-removed state. The
            // lock is released before the stop below, which joins the loop thread; that thread
            // needs the lock to finish.
            LoopLock lock(loop_);
            // Notifications already posted hold their own copy of the block and of this flag, so
            // erasing the listener alone would not silence them.
            for (auto& [token, listener] : listeners_) listener->active->store(false);
            listeners_.clear();
            disconnect();
            // Cleared after disconnect(), which removed the stream hooks that live inside these
            // objects.
            outputs_.clear();
        }
        pw_thread_loop_stop(loop_);
    }
    // The context uses the loop, so it goes first, and only after the thread has stopped.
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

// Connection.

MediaStatus PipeWireMediaHardware::ensureConnected() {
    // Expects the loop lock to be held. A lost connection keeps its core_ until some call arrives
    // here, and the stale objects are torn down before a new connection is made. Device ids
    // survive that, since deviceIDs_ is not cleared; node ids come anew from the server.
    if (core_ && !connectionLost_) return kMediaNoError;
    if (core_) {
        Log::info("reconnecting to PipeWire");
        disconnect();
    }
    return connect() ? kMediaNoError : kNotRunning;
}

bool PipeWireMediaHardware::connect() {
    pw_properties* props = nullptr;
    // Null properties mean the default server. pw_context_connect() takes ownership of the
    // properties, so they are not freed here, even on failure.
    if (!options_.remoteName.empty()) props = pw_properties_new(PW_KEY_REMOTE_NAME, options_.remoteName.c_str(), nullptr);
    core_ = pw_context_connect(context_, props, 0);
    if (!core_) {
        // Saved first, because building the log text could change errno.
        const int error = errno;
        Log::error(std::string("cannot connect to PipeWire: ") + std::strerror(error));
        return false;
    }
    // Reset before the roundtrip, which gives up as soon as this flag is set.
    connectionLost_ = false;
    // The listeners have to be in place before roundtrip() waits, as their callbacks fill nodes_
    // and report the end of each sync.
    pw_core_add_listener(core_, &hooks_->core, &PipeWireMediaCallbacks::coreEvents(), this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &hooks_->registry, &PipeWireMediaCallbacks::registryEvents(), this);
    // On a timeout the half-made connection is removed, so core_ is null again and the next call
    // starts from scratch.
    if (!roundtrip()) {
        Log::error("PipeWire did not answer");
        disconnect();
        return false;
    }
    Log::info("connected to PipeWire");
    return true;
}

void PipeWireMediaHardware::disconnect() {
    // Streams and proxies belong to the core, so they go before it. The outputs stay in the map
    // with a failure set, because their queues still refer to them by serial; a failure recorded
    // earlier keeps its cause.
    for (auto& [serial, output] : outputs_) {
        destroyOutputStream(*output);
        if (!output->failure) output->failure = kNotRunning;
    }
    for (auto& [id, node] : nodes_) {
        if (!node->proxy) continue;
        // The hook is unlinked first, since the proxy's listener list ends with the proxy while
        // the hook lives in the Node.
        spa_hook_remove(&node->objectListener);
        pw_proxy_destroy(node->proxy);
        node->proxy = nullptr;
    }
    nodes_.clear();
    if (registry_) {
        spa_hook_remove(&hooks_->registry);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    if (core_) {
        spa_hook_remove(&hooks_->core);
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    // The reset keeps an answer from the old connection from counting for the next one.
    syncDone_ = false;
}

// Two syncs: the first answers after the registry announced every object
// (and this object bound the nodes), the second after the bound nodes sent
// their info.
bool PipeWireMediaHardware::roundtrip() {
    // The loop thread would be waiting for events that only it can dispatch, so a call from a
    // callback fails at once.
    if (pw_thread_loop_in_thread(loop_)) return false;
    const auto timeoutNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(options_.timeout).count();
    for (int pass = 0; pass < 2; ++pass) {
        // The lock is held from here until the wait, so the answer cannot be handled before
        // pendingSync_ has its new number.
        syncDone_ = false;
        pendingSync_ = pw_core_sync(core_, PW_ID_CORE, pendingSync_);
        timespec deadline{};
        // An absolute deadline, so wake-ups for other reasons do not extend it. Each pass gets its
        // own, and a roundtrip can take up to twice the configured timeout.
        pw_thread_loop_get_time(loop_, &deadline, timeoutNanos);
        while (!syncDone_ && !connectionLost_) {
            // Waiting releases the lock, so nodes can come and go meanwhile. Pointers and
            // iterators into nodes_ taken before a roundtrip must not be used after it.
            if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) return false;
        }
        if (connectionLost_) return false;
    }
    return true;
}

void PipeWireMediaHardware::onCoreDone(std::uint32_t id, int seq) {
    // An answer with another number belongs to an earlier sync, for instance one whose wait timed
    // out, and must not end the current wait.
    if (id != PW_ID_CORE || seq != pendingSync_) return;
    syncDone_ = true;
    pw_thread_loop_signal(loop_, false);
}

void PipeWireMediaHardware::onCoreError(std::uint32_t id, int res, const char* message) {
    Log::error("PipeWire error on object " + std::to_string(id) + ": " + (message ? message : "") + " (" +
               spa_strerror(res) + ")");
    // Errors on other objects, and other errors on the core, are only logged; a broken pipe on the
    // core is what counts as losing the connection.
    if (id != PW_ID_CORE || res != -EPIPE) return;
    // The server is gone: no frame can be delivered any more; the next call
    // from outside reconnects.
    connectionLost_ = true;
    for (auto& [serial, output] : outputs_) {
        if (!output->failure) output->failure = kNotRunning;
    }
    // Wakes a roundtrip() in progress so that it fails now instead of running into its deadline.
    pw_thread_loop_signal(loop_, false);
    // Runs on the loop thread, where roundtrip() refuses to wait, so a reconnect attempted from
    // inside this callback cannot succeed.
    if (options_.onConnectionLost) options_.onConnectionLost();
}

// Graph.

void PipeWireMediaHardware::onRegistryGlobal(std::uint32_t id, const char* type, const spa_dict* props) {
    if (type == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || nodes_.contains(id)) return;
    auto node = std::make_unique<Node>();
    node->owner = this;
    node->id = id;
    // A first name from the registry; the node's info replaces it if it carries one.
    if (const char* name = props ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr) node->name = name;
    // The registry shows only a few standard keys; the device and stream
    // keys come with the node's own info.
    node->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!node->proxy) return;
    // The node's address is the callback data. Moving the unique_ptr into the map below leaves
    // that address unchanged.
    pw_proxy_add_object_listener(node->proxy, &node->objectListener, &PipeWireMediaCallbacks::nodeEvents(), node.get());
    nodes_.emplace(id, std::move(node));
}

void PipeWireMediaHardware::onRegistryGlobalRemove(std::uint32_t id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    if (it->second->proxy) {
        spa_hook_remove(&it->second->objectListener);
        pw_proxy_destroy(it->second->proxy);
    }
    nodes_.erase(it);
    // The server can give a freed id to a new node, so outputs aimed at the old one are failed now
    // rather than left to match a stranger.
    failOutputsTargeting(id, "the sink node went away");
}

void PipeWireMediaHardware::onNodeInfo(Node& node, const spa_dict* props) {
    // The new set replaces the old one entirely, so keys that are no longer sent disappear. The
    // old set is kept for the comparison in notifyListeners().
    std::map<std::string, std::string> previous = std::move(node.props);
    node.props.clear();
    if (props) {
        const spa_dict_item* item = nullptr;
        spa_dict_for_each(item, props) {
            if (item->key && item->value) node.props.emplace(item->key, item->value);
        }
    }
    node.infoSeen = true;
    if (auto name = node.props.find(PW_KEY_NODE_NAME); name != node.props.end()) node.name = name->second;
    // Called for its side effect: the uid gets its device id on first sight, and
    // getObjectListProperty() lists devices from that map.
    if (auto uid = node.deviceUid()) deviceIDFor(*uid);
    notifyListeners(node, previous);
}

// Posts a notification for each listener whose value is new or different. "1" followed by "1"
// posts nothing; "1" followed by "2", or no value followed by "2", posts one. A key that
// disappeared posts nothing.
void PipeWireMediaHardware::notifyListeners(const Node& node, const std::map<std::string, std::string>& previous) {
    for (auto& [token, listener] : listeners_) {
        if (listener->object != node.id) continue;
        auto now = node.props.find(listener->key);
        if (now == node.props.end()) continue;
        auto before = previous.find(listener->key);
        if (before != previous.end() && before->second == now->second) continue;
        // The task captures copies, so it stays valid if the listener is removed before it runs.
        // It passes the address, not the value; the receiver reads the current value itself.
        listener->queue->async([block = listener->block, address = listener->address, active = listener->active] {
            if (active->load()) block(1, &address);
        });
    }
}

// Gives a uid the same id for the lifetime of this object. With the counter at 7, a new uid gets 7
// and the counter moves to 8; asking for that uid again returns 7, even after its nodes left and
// came back.
MediaObjectID PipeWireMediaHardware::deviceIDFor(const std::string& uid) {
    auto [it, added] = deviceIDs_.try_emplace(uid, nextDeviceID_);
    if (added) ++nextDeviceID_;
    return it->second;
}

// Turns a device id back into its uid, and doubles as the test for whether the device currently
// exists.
std::optional<std::string> PipeWireMediaHardware::deviceUidOf(MediaObjectID device) const {
    for (const auto& [uid, id] : deviceIDs_) {
        if (id != device) continue;
        // Known, but only a device while one of its nodes is in the graph.
        for (const auto& [nodeID, node] : nodes_) {
            // A node whose properties have not arrived has no uid yet and does not make the device
            // present.
            if (node->deviceUid() == uid) return uid;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The returned pointer is valid only under the lock and until the next roundtrip or disconnect,
// either of which can remove the node.
const PipeWireMediaHardware::Node* PipeWireMediaHardware::findStreamNode(MediaObjectID stream) const {
    auto it = nodes_.find(stream);
    if (it == nodes_.end() || !it->second->infoSeen) return nullptr;
    return it->second.get();
}

// Properties.

MediaStatus PipeWireMediaHardware::getObjectListProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                                         std::vector<MediaObjectID>& objects) {
    LoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    if (!isGlobalMain(address)) return kUnknownProperty;

    if (object == kMediaSystemObject) {
        // The system object answers this one question; the devices' own properties are asked of
        // the devices.
        if (address.selector != media_selector::kHardwareDevices) return kUnknownProperty;
        // Device discovery sees the graph as the server has it now.
        if (!roundtrip()) return connectionLost_ ? kNotRunning : kUnspecified;
        std::vector<MediaObjectID> devices;
        // Known uids without a node in the graph are left out but keep their id for their return.
        for (const auto& [uid, id] : deviceIDs_) {
            if (deviceUidOf(id)) devices.push_back(id);
        }
        // Ids are handed out in rising order, so the list comes in the order the devices were
        // first seen.
        std::sort(devices.begin(), devices.end());
        objects = std::move(devices);
        return kMediaNoError;
    }

    const auto uid = deviceUidOf(object);
    if (!uid) return kBadObject;
    if (address.selector != media_selector::kDeviceStreams) return kUnknownProperty;
    std::vector<const Node*> streams;
    for (const auto& [id, node] : nodes_) {
        if (node->deviceUid() == uid) streams.push_back(node.get());
    }
    std::sort(streams.begin(), streams.end(), [](const Node* a, const Node* b) {
        // The id breaks ties, which makes the order definite when indexes repeat or are missing.
        // Nodes with indexes 1, none and 0 come out as 0, 1, none.
        return std::pair(a->streamIndex(), a->id) < std::pair(b->streamIndex(), b->id);
    });
    objects.clear();
    for (const Node* node : streams) objects.push_back(node->id);
    return kMediaNoError;
}

MediaStatus PipeWireMediaHardware::getStringProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                                     std::string& value) {
    LoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    // The object is tried as a device first and as a stream node second. A device has just its uid
    // to offer, while a node answers with whatever it publishes under the address's key.
    if (auto uid = deviceUidOf(object)) {
        if (address.selector != media_selector::kDeviceUID || !isGlobalMain(address)) return kUnknownProperty;
        value = *uid;
        return kMediaNoError;
    }
    const Node* node = findStreamNode(object);
    if (!node) return kBadObject;
    auto it = node->props.find(pipewirePropertyKey(address));
    if (it == node->props.end()) return kUnknownProperty;
    value = it->second;
    return kMediaNoError;
}

MediaStatus PipeWireMediaHardware::addPropertyListener(MediaObjectID object, const MediaPropertyAddress& address,
                                                       DispatchQueue& queue, PropertyListenerBlock block,
                                                       ListenerToken& token) {
    // An empty block would fail only later, when the notification runs on the caller's queue, so
    // it is refused here.
    if (!block) return kIllegalOperation;
    LoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    // Listeners attach to stream nodes; a device id that is not also a node id yields kBadObject.
    const Node* node = findStreamNode(object);
    if (!node) return kBadObject;
    auto listener = std::make_unique<Listener>();
    listener->object = object;
    listener->address = address;
    listener->key = pipewirePropertyKey(address);
    listener->queue = &queue;
    listener->block = std::move(block);
    // The node announces a value only when it changes. A value it already
    // holds is delivered once now, as the next periodic notification of the
    // extension would have.
    if (node->props.contains(listener->key)) {
        // The check for a present value and the registration happen under one lock, so a change
        // cannot slip in between: it is either part of this first notification or reported by
        // onNodeInfo().
        queue.async([block = listener->block, address, active = listener->active] {
            if (active->load()) block(1, &address);
        });
    }
    token = nextToken_++;
    listeners_.emplace(token, std::move(listener));
    return kMediaNoError;
}

MediaStatus PipeWireMediaHardware::removePropertyListener(ListenerToken token) {
    LoopLock lock(loop_);
    auto it = listeners_.find(token);
    if (it == listeners_.end()) return kIllegalOperation;
    // Stops notifications that have not begun. It does not wait for a block that is already
    // running, which may still be at work when this returns.
    it->second->active->store(false);
    listeners_.erase(it);
    return kMediaNoError;
}

// The sink output.

MediaStatus PipeWireMediaHardware::copyBufferQueue(MediaObjectID stream, std::shared_ptr<SinkBufferQueue>& queue) {
    LoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    const Node* node = findStreamNode(stream);
    // The stream is created here but not connected; until startStream() its queue reports itself
    // full.
    if (!node || !node->deviceUid()) return kBadObject;
    if (!node->isSink() || node->name.empty()) return kIllegalOperation;

    auto output = std::make_unique<SinkOutput>();
    output->owner = this;
    output->serial = nextOutputSerial_++;
    output->streamID = stream;
    output->targetName = node->name;
    // Linked by the session manager to the sink named as its target, and
    // never moved to another sink when that one goes away.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME,
        kOutputNodeName, PW_KEY_NODE_DESCRIPTION, "Corvane Lumeport feed", PW_KEY_TARGET_OBJECT,
        output->targetName.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    // The stream takes ownership of props, also when creation fails, so they are not freed here.
    output->stream = pw_stream_new(core_, kOutputNodeName, props);
    if (!output->stream) {
        const int error = errno;
        Log::error(std::string("cannot create the sink output stream: ") + std::strerror(error));
        return kUnspecified;
    }
    // The output's address becomes the callback data, so the object stays on the heap when the map
    // takes it over.
    pw_stream_add_listener(output->stream, &output->listener, &PipeWireMediaCallbacks::outputEvents(), output.get());
    const std::uint64_t serial = output->serial;
    outputs_.emplace(serial, std::move(output));
    // The queue refers back weakly, so a producer that still holds one does not keep the hardware
    // and its loop alive.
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
    LoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    const Node* node = findStreamNode(stream);
    const auto uid = deviceUidOf(device);
    // Both ids must be known and belong together; a stream of another device is refused like an
    // unknown one.
    if (!node || !uid || node->deviceUid() != uid) return kBadObject;
    SinkOutput* output = findOutput(stream);
    if (!output) return kIllegalOperation;
    // Nothing clears a failure, so this output cannot be started again and the caller has to take
    // a new queue.
    if (output->failure) return *output->failure;
    if (output->started) return kMediaNoError;

    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod* params[] = {buildDisplayVideoFormat(builder)};
    // AUTOCONNECT lets the session manager link the stream, DRIVER lets a trigger from
    // queueEnqueue() start a graph cycle, and MAP_BUFFERS provides the memory pointers the frames
    // are copied to.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
    // Success means the request was accepted. The negotiated format and later errors arrive
    // through the stream's callbacks.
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
    LoopLock lock(loop_);
    SinkOutput* output = findOutput(stream);
    if (!output) return kIllegalOperation;
    if (output->started) {
        output->started = false;
        // Disconnecting takes the stream's buffers away, so a buffer held for the next frame must
        // be forgotten first. The output itself remains and can be started again if it has not
        // failed.
        output->held = nullptr;
        if (output->stream) pw_stream_disconnect(output->stream);
        Log::info("sink output stream disconnected");
    }
    // Checked last, so the output is disconnected even if the server is gone and the caller is
    // then told so.
    if (!core_ || connectionLost_) return kNotRunning;
    return kMediaNoError;
}

// Can be called repeatedly: a second call finds no stream and returns. The failure is left as it
// is, for the caller to decide.
void PipeWireMediaHardware::destroyOutputStream(SinkOutput& output) {
    output.held = nullptr;
    output.started = false;
    if (!output.stream) return;
    // Unlinked before the destruction, so that the stream's last events no longer reach the
    // output.
    spa_hook_remove(&output.listener);
    pw_stream_destroy(output.stream);
    output.stream = nullptr;
}

void PipeWireMediaHardware::destroyOutput(std::uint64_t serial) {
    LoopLock lock(loop_);
    auto it = outputs_.find(serial);
    if (it == outputs_.end()) return;
    destroyOutputStream(*it->second);
    outputs_.erase(it);
}

void PipeWireMediaHardware::failOutputsTargeting(std::uint32_t nodeID, const char* reason) {
    for (auto& [serial, output] : outputs_) {
        // An output that has already failed keeps its first cause.
        if (output->streamID != nodeID || output->failure) continue;
        Log::error(std::string("sink output: ") + reason);
        output->failure = kBadObject;
    }
}

// Returns the number of frames waiting, in the terms of a queue with one place: 0 means a frame
// can be enqueued, 1 that it cannot.
int PipeWireMediaHardware::queueCount(std::uint64_t serial) {
    LoopLock lock(loop_);
    auto it = outputs_.find(serial);
    if (it == outputs_.end()) return kQueueCapacity;
    SinkOutput& output = *it->second;
    // A failed output claims room, so that the next enqueue reports the
    // failure and the stream is set up again (its sink went away, say).
    if (output.failure) return 0;
    if (!output.started || !output.stream) return kQueueCapacity;
    // The buffer found here is kept for the next enqueue, so a reported place is really available
    // and repeated calls do not take further buffers out of the stream.
    if (!output.held) output.held = pw_stream_dequeue_buffer(output.stream);
    return output.held ? 0 : kQueueCapacity;
}

MediaStatus PipeWireMediaHardware::queueEnqueue(std::uint64_t serial, const SampleBuffer& sample) {
    const PixelBufferRef& pixels = sample.imageBuffer;
    // Checked before the lock is taken, as it depends on the sample alone. The copy below relies
    // on this size and format and converts nothing.
    if (!pixels || pixels->width() != kDisplayPixelWidth || pixels->height() != kDisplayPixelHeight ||
        pixels->pixelFormatType() != PixelBuffer::kPixelFormat32ARGB) {
        Log::error("frame does not match the sink format; not sent");
        return kIllegalOperation;
    }
    LoopLock lock(loop_);
    auto it = outputs_.find(serial);
    if (it == outputs_.end()) return kIllegalOperation;
    SinkOutput& output = *it->second;
    if (output.failure) return *output.failure;
    if (!output.started || !output.stream) return kIllegalOperation;

    // Uses the buffer that queueCount() set aside and clears the field, since the buffer leaves
    // our hands below. A caller that did not ask for the count gets one dequeued here.
    pw_buffer* buffer = std::exchange(output.held, nullptr);
    if (!buffer) buffer = pw_stream_dequeue_buffer(output.stream);
    if (!buffer) {
        Log::error("no free buffer in the sink output stream: frame dropped");
        // A dropped frame is not reported as an error, because the output still works and the next
        // frame may find a buffer.
        return kMediaNoError;
    }
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr || data.maxsize < kFrameBytes || data.chunk == nullptr) {
        Log::error("sink output buffer too small: frame dropped");
        // The buffer goes back empty: an output has no other way to return it.
        if (data.chunk) data.chunk->size = 0;
        pw_stream_queue_buffer(output.stream, buffer);
        return kMediaNoError;
    }
    auto* destination = static_cast<std::uint8_t*>(data.data);
    for (int y = 0; y < kDisplayPixelHeight; ++y) {
        // Row by row, because the source is reached through row() while the destination packs its
        // rows: row 2 starts at 2 * kStride.
        std::memcpy(destination + static_cast<std::size_t>(y) * kStride, pixels->row(y).data(), kStride);
    }
    data.chunk->offset = 0;
    data.chunk->size = kFrameBytes;
    data.chunk->stride = static_cast<std::int32_t>(kStride);
    data.chunk->flags = SPA_CHUNK_FLAG_NONE;
    // The header metadata was requested in onOutputFormat() but may not have been granted; the
    // frame is then sent without time and sequence.
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = sample.presentationTimeNanos;
        header->flags = 0;
        header->seq = output.sentFrames;
        header->dts_offset = 0;
    }
    ++output.sentFrames;
    // Queued before the trigger, so that the cycle it starts finds this frame.
    pw_stream_queue_buffer(output.stream, buffer);
    // The output drives its graph: this runs a cycle that hands the frame
    // to the sink now.
    pw_stream_trigger_process(output.stream);
    return kMediaNoError;
}

void PipeWireMediaHardware::onOutputState(SinkOutput& output, int state, const char* error) {
    output.state = state;
    Log::info(std::string("sink output stream ") +
              pw_stream_state_as_string(static_cast<pw_stream_state>(state)));
    // The first failure is kept, and a later change to a better state does not remove it.
    if (state == PW_STREAM_STATE_ERROR && !output.failure) {
        Log::error(std::string("sink output stream failed: ") + (error ? error : "unknown error"));
        output.failure = kUnspecified;
    }
}

void PipeWireMediaHardware::onOutputFormat(SinkOutput& output, std::uint32_t id, const void* param) {
    // Other parameters are of no interest, and a null format means the format was cleared, which
    // needs no buffers.
    if (id != SPA_PARAM_Format || param == nullptr) return;
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod* params[2];
    // Asks for two buffers by default and accepts one to eight, each with a single block, matching
    // the datas[0] used in queueEnqueue(). The data types are a bit mask: memfd or plain memory.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(2, 1, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(static_cast<int>(kFrameBytes)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(kStride)),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    // Answers the negotiated format and has to come before any frame, as the stream's buffers are
    // allocated from these parameters.
    pw_stream_update_params(output.stream, params, 2);
}

void PipeWireMediaHardware::onOutputRemoveBuffer(SinkOutput& output, void* buffer) {
    // PipeWire is about to free this buffer. If the field kept it, the next enqueue would write
    // into released memory.
    if (output.held == buffer) output.held = nullptr;
}

} // namespace lumeport
