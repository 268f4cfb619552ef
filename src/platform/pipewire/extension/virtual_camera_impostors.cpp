/*
 * Collects what the PipeWire registry, the streams' own properties and the "default" metadata say
 * about foreign nodes, and acts on it in one place. Registry events arrive through
 * watchGlobalForImpostors and forgetGlobalForImpostors, while target changes arrive through the
 * listeners in ImpostorCallbacks. Both paths fill the ImpostorWatch inside ImpostorGuard, which
 * guardAgainstImpostors then reads together with graph_ to decide on links, pins and the published
 * list. That method may run after any event, since the guard remembers what was already requested
 * or reported. stopImpostorGuard takes down the listeners and proxies at the end.
 */
#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include "common/impostor_report.h"
#include "common/log.h"
#include "platform/pipewire/common/pipewire_events.h"
#include "platform/pipewire/extension/virtual_camera_impostors.h"
#include "platform/pipewire/extension/virtual_camera_stream.h"
#include "platform/procfs/process_path.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cstring>

// Nodes of other clients that take the camera's names. The session manager
// links a stream that targets "corvane-lumeport-source" to the first node of
// that name it finds, so a second node of the name can take the camera's
// clients. The camera pins each stream that asks for it to its own node in
// the session manager's "default" metadata (target.object = the node's
// serial, which the session manager follows over names), removes every link
// of an impostor to another client, and shows the impostors on its source
// node for the background application's status.

namespace lumeport {

namespace {

constexpr const char* kDefaultMetadataName = "default";
constexpr const char* kTargetObjectKey = "target.object";
// The policy script's key for the camera node, on subject 0.
constexpr const char* kCameraKey = "lumeport.camera";

// Gives an empty string for a missing dictionary as well as a missing key, so callers can compare
// or store the result without a null check.
std::string lookup(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

// Keeps "not set" apart from "set to an empty text", which lookup cannot do; the targets of a
// stream need that difference.
std::optional<std::string> lookupOptional(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

// C callbacks for the two kinds of listener. Their data pointers differ: streamInfo gets the
// BoundStream of one node, metadataProperty gets the camera itself, so each table must be
// registered with its own kind of pointer.
struct ImpostorCallbacks {
    using Guard = PipeWireVirtualCamera::ImpostorGuard;

    static void streamInfo(void* data, const pw_node_info* info) {
        auto* bound = static_cast<Guard::BoundStream*>(data);
        // Info events also come for changes of state or ports; only those that mark the properties
        // as changed are used to update the target.
        if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) return;
        // Both keys are passed each time, an absent one as nullopt, so that a target the stream
        // has dropped does not linger in the watch.
        bound->owner->impostorGuard_->watch.setStreamTarget(
            bound->id, {lookupOptional(info->props, PW_KEY_TARGET_OBJECT), lookupOptional(info->props, "node.target")});
        bound->owner->guardAgainstImpostors();
    }
    // Handles one metadata change. A null key means that all entries of the subject are gone, a
    // null value that just this key is gone.
    static int metadataProperty(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
        auto* owner = static_cast<PipeWireVirtualCamera*>(data);
        Guard& guard = *owner->impostorGuard_;
        ImpostorWatch& watch = guard.watch;
        if (subject == 0 && (key == nullptr || std::strcmp(key, kCameraKey) == 0)) {
            // Records what the metadata now shows, whoever wrote it, and ends the wait for the
            // camera's own write. If the camera's serial is 812 and another client writes 90,
            // namedCamera becomes "90" and the guard run below sends 812 again.
            guard.namedCamera = value && key ? std::optional<std::string>(value) : std::nullopt;
            guard.namingCamera = false;
        }
        if (key == nullptr) {
            watch.clearMetadata(subject);
        } else {
            watch.setMetadataTarget(subject, key, value ? std::optional<std::string>(value) : std::nullopt);
        }
        owner->guardAgainstImpostors();
        return 0;
    }

    // The listener hook keeps a pointer to this table rather than a copy, so the table is static
    // and outlives each proxy.
    static const pw_node_events& nodeEvents() {
        static const auto events =
            makePipeWireEvents<pw_node_events>(PW_VERSION_NODE_EVENTS, [](auto& e) { e.info = streamInfo; });
        return events;
    }
    static const pw_metadata_events& metadataEvents() {
        static const auto events = makePipeWireEvents<pw_metadata_events>(
            PW_VERSION_METADATA_EVENTS, [](auto& e) { e.property = metadataProperty; });
        return events;
    }
};

// Sorts a new global by its type into the watch. Links are not handled here, as
// guardAgainstImpostors takes them from graph_. It does not start a guard run itself;
// onRegistryGlobal schedules the reconcile that ends in one.
void PipeWireVirtualCamera::watchGlobalForImpostors(std::uint32_t id, const char* type, const spa_dict* props) {
    ImpostorGuard& guard = *impostorGuard_;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        std::optional<int> pid;
        // The upper bound is the largest int, 2147483647; a larger value would not fit the cast. A
        // client with no usable pid is still added, with the pid left empty.
        if (auto value = parsePipeWireId(props ? spa_dict_lookup(props, PW_KEY_SEC_PID) : nullptr);
            value && *value > 0 && *value <= 0x7fffffffu) {
            pid = static_cast<int>(*value);
        }
        guard.watch.addClient(id, pid);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        ImpostorWatch::Node node;
        node.id = id;
        node.client = parsePipeWireId(props ? spa_dict_lookup(props, PW_KEY_CLIENT_ID) : nullptr);
        if (auto serial = lookupOptional(props, PW_KEY_OBJECT_SERIAL)) {
            // std::stoull throws on text that is no number or is too large. The node is then kept
            // without a parsed serial instead of letting the exception pass through PipeWire's C
            // code.
            try {
                node.serial = std::stoull(*serial);
            } catch (const std::exception&) {}
        }
        node.name = lookup(props, PW_KEY_NODE_NAME);
        node.description = lookup(props, PW_KEY_NODE_DESCRIPTION);
        node.nick = lookup(props, PW_KEY_NODE_NICK);
        node.mediaClass = lookup(props, PW_KEY_MEDIA_CLASS);
        node.objectPath = lookup(props, PW_KEY_OBJECT_PATH);
        guard.watch.addNode(std::move(node));
        // The node has to be in the watch before this question is asked about it. The check of
        // guard.streams keeps a repeated announcement from binding the same node twice.
        if (guard.watch.isForeignVideoStream(id) && registry_ && !guard.streams.contains(id)) {
            // Allocated on its own because the proxy's listener list points at the hook inside it;
            // moving the unique_ptr into the map leaves that address unchanged.
            auto bound = std::make_unique<ImpostorGuard::BoundStream>();
            bound->owner = this;
            bound->id = id;
            bound->proxy =
                static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (bound->proxy) {
                pw_proxy_add_object_listener(bound->proxy, &bound->listener, &ImpostorCallbacks::nodeEvents(),
                                             bound.get());
                guard.streams.emplace(id, std::move(bound));
            }
        }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
               lookup(props, PW_KEY_METADATA_NAME) == kDefaultMetadataName && !guard.metadata && registry_) {
        // The first metadata of that name is kept, and further ones are ignored until it has gone.
        guard.metadata = static_cast<pw_metadata*>(
            pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (guard.metadata) {
            guard.metadataID = id;
            pw_metadata_add_listener(guard.metadata, &guard.metadataListener, &ImpostorCallbacks::metadataEvents(),
                                     this);
        }
    }
}

// The registry gives only an id here, not a type, so each step looks the id up in its own
// collection and does nothing when it is not there.
void PipeWireVirtualCamera::forgetGlobalForImpostors(std::uint32_t id) {
    if (!impostorGuard_) return;
    ImpostorGuard& guard = *impostorGuard_;
    // A stream that goes takes its pin along: node ids are used again.
    if (const auto pinned = guard.watch.remove(id); pinned && guard.metadata) {
        // A null value deletes the entry from the metadata.
        pw_metadata_set_property(guard.metadata, *pinned, kTargetObjectKey, nullptr, nullptr);
    }
    // Link ids are used again too: without this, a later link with the same id would be taken for
    // one already asked to go.
    guard.destroyedLinks.erase(id);
    if (const auto bound = guard.streams.find(id); bound != guard.streams.end()) {
        // The hook is unlinked and the proxy destroyed before the erase, since the erase frees the
        // memory the hook lives in.
        spa_hook_remove(&bound->second->listener);
        pw_proxy_destroy(bound->second->proxy);
        guard.streams.erase(bound);
    }
    if (id == guard.metadataID && guard.metadata) {
        spa_hook_remove(&guard.metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(guard.metadata));
        guard.metadata = nullptr;
        guard.metadataID = SPA_ID_INVALID;
        // A session manager started again brings a metadata of its own.
        guard.namedCamera.reset();
        guard.namingCamera = false;
        guard.watch.forgetMetadata();
    }
}

// Does nothing before the camera's own node is known. Repeated runs are cheap and quiet:
// destroyedLinks, namingCamera and published hold back requests and reports that were already
// made.
void PipeWireVirtualCamera::guardAgainstImpostors() {
    if (!impostorGuard_ || shutDown_ || !registry_) return;
    ImpostorGuard& guard = *impostorGuard_;
    Stream* source = nullptr;
    Stream* sink = nullptr;
    for (const auto& stream : streams_) (stream->isSource() ? source : sink) = stream.get();
    // Until the registry has shown the camera's own node, its nodes cannot
    // be told from others.
    if (!source || !source->nodeID || !guard.watch.isOwnNode(*source->nodeID)) return;

    for (const std::uint32_t link : guard.watch.impostorLinks(graph_)) {
        // The destroy request is asynchronous, so the link can still be in graph_ on the next
        // runs; the set makes sure it is requested and logged once.
        if (!guard.destroyedLinks.insert(link).second) continue;
        Log::notice("link " + std::to_string(link) + " of a node posing as the virtual camera removed");
        pw_registry_destroy(registry_, link);
    }
    if (guard.metadata) {
        // Names the camera node for the policy script, again whenever
        // another client changed the entry.
        if (const auto serial = guard.watch.serialOf(*source->nodeID);
            serial && !guard.namingCamera && guard.namedCamera != std::to_string(*serial)) {
            guard.namingCamera = true;
            pw_metadata_set_property(guard.metadata, 0, kCameraKey, "Spa:Id", std::to_string(*serial).c_str());
        }
        const auto sinkNode = sink ? sink->nodeID : std::nullopt;
        for (const auto& pin : guard.watch.takePins(graph_, source->nodeID, sinkNode)) {
            const std::string serial = std::to_string(pin.serial);
            Log::info("stream " + std::to_string(pin.subject) + " pinned to the virtual camera's node");
            pw_metadata_set_property(guard.metadata, pin.subject, kTargetObjectKey, "Spa:Id", serial.c_str());
        }
    }

    auto impostors = guard.watch.impostors();
    const auto same = [](const ImpostorWatch::Impostor& a, const ImpostorWatch::Impostor& b) {
        return a.node == b.node && a.processIdentifier == b.processIdentifier && a.name == b.name &&
               a.description == b.description;
    };
    // Stops here when nothing changed, so that the path lookups, the log lines and the property
    // update below happen only for a new list. The comparison goes by position, so a different
    // order counts as a change.
    if (std::equal(impostors.begin(), impostors.end(), guard.published.begin(), guard.published.end(), same)) return;
    std::vector<ImpostorNode> report;
    for (const auto& impostor : impostors) {
        // 0 stands for an unknown pid, and no path is looked up for it.
        const int pid = impostor.processIdentifier.value_or(0);
        report.push_back({impostor.node, pid, pid > 0 ? processExecutablePathText(pid) : "unknown", impostor.name,
                          impostor.description});
        // Compares with the list of the previous run, so a node is logged when it first appears
        // and not again when only its name or description changes.
        if (std::none_of(guard.published.begin(), guard.published.end(),
                         [&impostor](const auto& known) { return known.node == impostor.node; })) {
            Log::error("node " + std::to_string(impostor.node) + " \"" + impostor.name + "\" of pid " +
                       std::to_string(pid) + " (" + report.back().program +
                       ") poses as the virtual camera: kept away from its clients");
        }
    }
    guard.published = std::move(impostors);
    if (!source->stream) return;
    // The dictionary holds bare pointers, so both strings must live until the update call returns.
    // An empty list is sent too, which refreshes the property once the last impostor has gone.
    const std::string key(kImpostorNodesProperty);
    const std::string value = impostorNodesJson(report);
    const spa_dict_item item = SPA_DICT_ITEM_INIT(key.c_str(), value.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_stream_update_properties(source->stream, &dict);
}

// Has to run while the PipeWire connection still exists, as it sends a last metadata change and
// destroys proxies. A second call finds no streams and no metadata and does nothing.
void PipeWireVirtualCamera::stopImpostorGuard() {
    if (!impostorGuard_) return;
    ImpostorGuard& guard = *impostorGuard_;
    for (auto& [id, bound] : guard.streams) {
        spa_hook_remove(&bound->listener);
        pw_proxy_destroy(bound->proxy);
    }
    guard.streams.clear();
    if (guard.metadata) {
        // The pins stay: a pinned stream waits for the camera's node rather
        // than following its target's name to an impostor. The camera's
        // entry goes with the camera.
        if (guard.namedCamera) pw_metadata_set_property(guard.metadata, 0, kCameraKey, nullptr, nullptr);
        spa_hook_remove(&guard.metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(guard.metadata));
        guard.metadata = nullptr;
    }
}

} // namespace lumeport
