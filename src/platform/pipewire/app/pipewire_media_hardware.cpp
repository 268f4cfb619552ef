/*
 * Mirrors the PipeWire graph and answers property queries from that copy. A thread loop delivers
 * registry and node events, which fill nodes_ and deviceIDs_; callers on other threads take the
 * loop lock, go through ensureConnected() and read the same maps. Devices are not PipeWire
 * objects: they are numbers given to the device uids that nodes carry, while streams are the nodes
 * themselves under their PipeWire ids. Property changes reach listeners as blocks posted to their
 * queues. A lost connection is only flagged by the error callback, and the next query tears it
 * down and connects again.
 */
#include "platform/pipewire/app/pipewire_media_hardware.h"

#include "common/log.h"
#include "common/lp_const.h"
#include "platform/pipewire/app/media_hardware_objects.h"
#include "platform/pipewire/common/pipewire_events.h"
#include "platform/pipewire/common/pipewire_loop.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace lumeport {

namespace {

using namespace pipewire_media_status;

// Takes the highest byte first: 0x676C6F62 gives "glob". A byte outside printable ASCII becomes
// '?', so the result is always four characters.
std::string fourCharacters(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(code >> (24 - 8 * i));
        text[static_cast<std::size_t>(i)] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    return text;
}

bool isGlobalMain(const MediaPropertyAddress& address) {
    return address.scope == media_selector::kScopeGlobal && address.element == media_selector::kElementMain;
}

} // namespace

// Builds the node property name that stands for an address. Selector "name", scope "glob" and
// element 0 give "4cc_name_glob_0000". Four digits are a minimum width; the largest 32-bit element
// has ten and still fits the buffer.
std::string pipewirePropertyKey(const MediaPropertyAddress& address) {
    char element[16];
    std::snprintf(element, sizeof element, "%04u", static_cast<unsigned>(address.element));
    return "4cc_" + fourCharacters(address.selector) + "_" + fourCharacters(address.scope) + "_" + element;
}

// Static trampolines from the nodes' C callbacks to the members.
struct PipeWireMediaCallbacks {
    static void nodeInfo(void* data, const pw_node_info* info) {
        auto* node = static_cast<PipeWireMediaHardware::Node*>(data);
        // Events without the property flag are skipped, so a change of state alone neither
        // replaces the stored properties nor sets infoSeen.
        if (info && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) node->owner->onNodeInfo(*node, info->props);
    }

    static const pw_node_events& nodeEvents() {
        // Static because PipeWire keeps a pointer to the table for as long as a listener is
        // attached.
        static const auto events =
            makePipeWireEvents<pw_node_events>(PW_VERSION_NODE_EVENTS, [](auto& e) { e.info = nodeInfo; });
        return events;
    }
};

std::shared_ptr<PipeWireMediaHardware> PipeWireMediaHardware::create() { return create(Options{}); }

// The constructor reports failure by leaving loop_ or context_ null, which ends the program here.
// A server that is not running is no failure at this point: connecting waits for the first query.
std::shared_ptr<PipeWireMediaHardware> PipeWireMediaHardware::create(Options options) {
    initializePipeWire();
    std::shared_ptr<PipeWireMediaHardware> hardware(new PipeWireMediaHardware(std::move(options)));
    if (!hardware->loop_ || !hardware->context_) fatalError("cannot create the PipeWire loop of the media layer");
    return hardware;
}

PipeWireMediaHardware::PipeWireMediaHardware(Options options)
    : options_(std::move(options)), hooks_(std::make_unique<Hooks>()) {
    loop_ = pw_thread_loop_new("lumeport-media", nullptr);
    if (!loop_) return;
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) return;
    if (pw_thread_loop_start(loop_) < 0) {
        // The null context_ tells create() that the thread did not start; loop_ stays set for the
        // destructor to free.
        pw_context_destroy(context_);
        context_ = nullptr;
    }
}

PipeWireMediaHardware::~PipeWireMediaHardware() {
    if (loop_) {
        {
            PipeWireLoopLock lock(loop_);
            // Blocks already posted to a queue share this flag and check it when they run, so they
            // do nothing after the hardware is gone.
            for (auto& [token, listener] : listeners_) listener->active->store(false);
            listeners_.clear();
            disconnect();
            outputs_.clear();
        }
        // Called after the lock is released: stopping joins the loop thread, which needs that lock
        // to finish. The context goes only once no thread can be using it.
        pw_thread_loop_stop(loop_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

// Connection.

MediaStatus PipeWireMediaHardware::ensureConnected() {
    // Needs the loop lock held, because connect() waits on the loop. A lost connection still has
    // its core_, so it is taken down before a new one is made.
    if (core_ && !connectionLost_) return kMediaNoError;
    if (core_) {
        Log::info("reconnecting to PipeWire");
        disconnect();
    }
    return connect() ? kMediaNoError : kNotRunning;
}

bool PipeWireMediaHardware::connect() {
    pw_properties* props = nullptr;
    // Null properties select the default server. pw_context_connect() takes ownership of props, so
    // they are not freed here even when it fails.
    if (!options_.remoteName.empty())
        props = pw_properties_new(PW_KEY_REMOTE_NAME, options_.remoteName.c_str(), nullptr);
    core_ = pw_context_connect(context_, props, 0);
    if (!core_) {
        // Saved at once, since the calls below may change errno.
        const int error = errno;
        Log::error(std::string("cannot connect to PipeWire: ") + std::strerror(error));
        pipewireMissing_.raise(std::string("PipeWire is not running (") + std::strerror(error) +
                               "): the virtual camera needs it; trying again every second");
        return false;
    }
    // Must come before roundtrip(), which gives up as soon as it sees the flag set.
    connectionLost_ = false;
    pw_core_add_listener(core_, &hooks_->core, &PipeWireGraphEvents<PipeWireMediaHardware>::coreWithDone(), this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &hooks_->registry, &PipeWireGraphEvents<PipeWireMediaHardware>::registry(),
                             this);
    // Succeeds only when the nodes present at connection have been bound and have had their chance
    // to send their info, so the caller's query finds a filled graph.
    if (!roundtrip()) {
        Log::error("PipeWire did not answer");
        disconnect();
        return false;
    }
    Log::info("connected to PipeWire");
    pipewireMissing_.clear("connected to PipeWire");
    return true;
}

// Takes down streams and node proxies before the core they belong to. Outputs stay in outputs_
// with a failure set, so their users learn of it, and an earlier failure is kept. deviceIDs_ is
// left alone, so a uid has the same device number after a reconnect.
void PipeWireMediaHardware::disconnect() {
    for (auto& [serial, output] : outputs_) {
        destroyOutputStream(*output);
        if (!output->failure) output->failure = kNotRunning;
    }
    for (auto& [id, node] : nodes_) {
        if (!node->proxy) continue;
        spa_hook_remove(&node->objectListener);
        pw_proxy_destroy(node->proxy);
        node->proxy = nullptr;
    }
    nodes_.clear();
    disconnectPipeWire(registry_, hooks_->registry, core_, hooks_->core);
    syncDone_ = false;
}

// Two syncs: the first answers after the registry announced every object
// (and this object bound the nodes), the second after the bound nodes sent
// their info.
bool PipeWireMediaHardware::roundtrip() {
    // On the loop thread a wait would block the very thread that has to deliver the answer.
    if (pw_thread_loop_in_thread(loop_)) return false;
    const auto timeoutNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(options_.timeout).count();
    for (int pass = 0; pass < 2; ++pass) {
        syncDone_ = false;
        // Remembering only the newest number makes a late answer to an earlier, timed-out sync go
        // unnoticed in onCoreDone().
        pendingSync_ = pw_core_sync(core_, PW_ID_CORE, pendingSync_);
        timespec deadline{};
        // Each pass gets its own deadline, so with a timeout of 1 s the call may take up to 2 s.
        pw_thread_loop_get_time(loop_, &deadline, timeoutNanos);
        // The wait releases the lock so that events can come in. Other signals can wake it too,
        // hence the repeated check; the deadline is absolute, so such wake-ups do not extend it.
        while (!syncDone_ && !connectionLost_) {
            if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) return false;
        }
        if (connectionLost_) return false;
    }
    return true;
}

void PipeWireMediaHardware::onCoreDone(std::uint32_t id, int seq) {
    if (id != PW_ID_CORE || seq != pendingSync_) return;
    syncDone_ = true;
    pw_thread_loop_signal(loop_, false);
}

void PipeWireMediaHardware::onCoreError(std::uint32_t id, int res, const char* message) {
    Log::error("PipeWire error on object " + std::to_string(id) + ": " + (message ? message : "") + " (" +
               spa_strerror(res) + ")");
    // Only a broken pipe on the core means the connection is lost; other errors are logged and
    // change nothing.
    if (id != PW_ID_CORE || res != -EPIPE) return;
    // The server is gone: no frame can be delivered any more; the next call
    // from outside reconnects.
    connectionLost_ = true;
    for (auto& [serial, output] : outputs_) {
        if (!output->failure) output->failure = kNotRunning;
    }
    // Wakes a roundtrip() in progress, which then returns false without waiting for its deadline.
    pw_thread_loop_signal(loop_, false);
    // Runs on the loop thread, where roundtrip() refuses to wait, so a query made from inside this
    // callback cannot reconnect.
    if (options_.onConnectionLost) options_.onConnectionLost();
}

// Graph.

void PipeWireMediaHardware::onRegistryGlobal(std::uint32_t id, const char* type, const spa_dict* props) {
    // An id already in nodes_ is ignored, which keeps the proxy and listener bound for it.
    if (type == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || nodes_.contains(id)) return;
    auto node = std::make_unique<Node>();
    node->owner = this;
    node->id = id;
    if (const char* name = props ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr) node->name = name;
    // The registry shows only a few standard keys; the device and stream
    // keys come with the node's own info.
    node->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!node->proxy) return;
    // The listener holds the plain Node pointer. Moving the unique_ptr into the map does not move
    // the Node, so the pointer stays valid until the hook is removed.
    pw_proxy_add_object_listener(node->proxy, &node->objectListener, &PipeWireMediaCallbacks::nodeEvents(), node.get());
    nodes_.emplace(id, std::move(node));
}

void PipeWireMediaHardware::onRegistryGlobalRemove(std::uint32_t id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    if (it->second->proxy) {
        // The hook is unlinked first because it is stored inside the Node that the erase below
        // frees.
        spa_hook_remove(&it->second->objectListener);
        pw_proxy_destroy(it->second->proxy);
    }
    nodes_.erase(it);
    failOutputsTargeting(id, "the sink node went away");
}

void PipeWireMediaHardware::onNodeInfo(Node& node, const spa_dict* props) {
    // The old properties are set aside for notifyListeners() to compare with. The new set replaces
    // them whole, so a key absent from this event is gone afterwards.
    std::map<std::string, std::string> previous = std::move(node.props);
    node.props.clear();
    if (props) {
        const spa_dict_item* item = nullptr;
        spa_dict_for_each(item, props) {
            if (item->key && item->value) node.props.emplace(item->key, item->value);
        }
    }
    // Until this is set findStreamNode() does not return the node, so callers see kBadObject
    // rather than a stream without properties.
    node.infoSeen = true;
    if (auto name = node.props.find(PW_KEY_NODE_NAME); name != node.props.end()) node.name = name->second;
    if (auto uid = node.deviceUid()) deviceIDFor(*uid);
    notifyListeners(node, previous);
}

// Posts a block when a key is new or its value differs: "a" to "b" notifies, "a" to "a" does not,
// and neither does a key that disappeared.
void PipeWireMediaHardware::notifyListeners(const Node& node, const std::map<std::string, std::string>& previous) {
    for (auto& [token, listener] : listeners_) {
        if (listener->object != node.id) continue;
        auto now = node.props.find(listener->key);
        if (now == node.props.end()) continue;
        auto before = previous.find(listener->key);
        if (before != previous.end() && before->second == now->second) continue;
        // Captures copies, not the listener, which may be erased before the queue gets to run
        // this.
        listener->queue->async([block = listener->block, address = listener->address, active = listener->active] {
            if (active->load()) block(1, &address);
        });
    }
}

// The candidate number is used up only when the uid is new, so a uid seen on several nodes gets
// one device number.
MediaObjectID PipeWireMediaHardware::deviceIDFor(const std::string& uid) {
    auto [it, added] = deviceIDs_.try_emplace(uid, nextDeviceID_);
    if (added) ++nextDeviceID_;
    return it->second;
}

// Turns a device number back into its uid by searching the map, and doubles as the test for
// whether the device is present.
std::optional<std::string> PipeWireMediaHardware::deviceUidOf(MediaObjectID device) const {
    for (const auto& [uid, id] : deviceIDs_) {
        if (id != device) continue;
        // Known, but only a device while one of its nodes is in the graph.
        for (const auto& [nodeID, node] : nodes_) {
            if (node->deviceUid() == uid) return uid;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

const PipeWireMediaHardware::Node* PipeWireMediaHardware::findStreamNode(MediaObjectID stream) const {
    auto it = nodes_.find(stream);
    if (it == nodes_.end() || !it->second->infoSeen) return nullptr;
    return it->second.get();
}

// Properties.

MediaStatus PipeWireMediaHardware::getObjectListProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                                         std::vector<MediaObjectID>& objects) {
    PipeWireLoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    if (!isGlobalMain(address)) return kUnknownProperty;

    if (object == kMediaSystemObject) {
        if (address.selector != media_selector::kHardwareDevices) return kUnknownProperty;
        // Device discovery sees the graph as the server has it now.
        if (!roundtrip()) return connectionLost_ ? kNotRunning : kUnspecified;
        std::vector<MediaObjectID> devices;
        for (const auto& [uid, id] : deviceIDs_) {
            if (deviceUidOf(id)) devices.push_back(id);
        }
        // The map is ordered by uid; sorting by number lists devices in the order they were first
        // seen.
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
        // Orders by stream index, then by node id. A missing or unreadable index counts as the
        // largest int: nodes 38 (no index), 40 (index 1) and 45 (index 0) come out as 45, 40, 38.
        return std::pair(a->streamIndex(), a->id) < std::pair(b->streamIndex(), b->id);
    });
    objects.clear();
    for (const Node* node : streams) objects.push_back(node->id);
    return kMediaNoError;
}

MediaStatus PipeWireMediaHardware::getStringProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                                     std::string& value) {
    PipeWireLoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    // The number is tried as a device first and as a node second, so device numbers must stay
    // clear of PipeWire node ids or they would hide a stream.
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

MediaStatus PipeWireMediaHardware::getNamedStringProperty(MediaObjectID object, std::string_view name,
                                                          std::string& value) {
    PipeWireLoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
    // Looks only among nodes, by the property's own name instead of a key built from an address.
    // Names are matched exactly.
    const Node* node = findStreamNode(object);
    if (!node) return kBadObject;
    auto it = node->props.find(std::string(name));
    if (it == node->props.end()) return kUnknownProperty;
    value = it->second;
    return kMediaNoError;
}

MediaStatus PipeWireMediaHardware::addPropertyListener(MediaObjectID object, const MediaPropertyAddress& address,
                                                       DispatchQueue& queue, PropertyListenerBlock block,
                                                       ListenerToken& token) {
    // An empty block is turned away here because calling it later on the queue would throw.
    if (!block) return kIllegalOperation;
    PipeWireLoopLock lock(loop_);
    if (const MediaStatus status = ensureConnected(); status != kMediaNoError) return status;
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
        // Shares the active flag with the listener, so removing the listener also silences this
        // first delivery. The lock is held until the listener is in listeners_, so no change can
        // slip in between this check and the registration.
        queue.async([block = listener->block, address, active = listener->active] {
            if (active->load()) block(1, &address);
        });
    }
    token = nextToken_++;
    listeners_.emplace(token, std::move(listener));
    return kMediaNoError;
}

// Works without a connection. The flag silences blocks that have not yet checked it; one past its
// check may still be running when this returns. An unknown or already removed token gives
// kIllegalOperation.
MediaStatus PipeWireMediaHardware::removePropertyListener(ListenerToken token) {
    PipeWireLoopLock lock(loop_);
    auto it = listeners_.find(token);
    if (it == listeners_.end()) return kIllegalOperation;
    it->second->active->store(false);
    listeners_.erase(it);
    return kMediaNoError;
}

} // namespace lumeport
