/*
 * Mirrors the clients, nodes and stream targets of the PipeWire graph and works out from them
 * which nodes pass for the camera and which video streams of other programs have to be pointed at
 * the real one. Callers feed the maps through the add, set and remove methods, and the queries are
 * computed from them. A pin goes through two states: takePins hands it out and notes it in
 * pending_, and setMetadataTarget moves it to pinned_ once the metadata shows the same serial.
 * remove uses pinned_ to tell whether a vanished stream leaves a pin behind.
 */
#include "platform/pipewire/extension/impostor_watch.h"

#include "common/lp_const.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumeport {

namespace {

constexpr std::string_view kTargetObject = "target.object";
constexpr std::string_view kTargetNode = "target.node";
constexpr std::string_view kNodeTarget = "node.target";
// Every name the product gives a node begins so.
constexpr std::string_view kProductNamePrefix = "corvane-lumeport";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // tolower is undefined for negative values, which a plain char may hold for bytes above 127,
    // hence the casts.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isVideoStream(const ImpostorWatch::Node& node) {
    return node.mediaClass == "Stream/Input/Video" || node.mediaClass == "Stream/Output/Video";
}

} // namespace

void ImpostorWatch::addClient(std::uint32_t id, std::optional<int> processIdentifier) {
    clients_[id] = processIdentifier;
}

void ImpostorWatch::addNode(Node node) {
    const std::uint32_t id = node.id;
    nodes_[id] = std::move(node);
}

void ImpostorWatch::setStreamTarget(std::uint32_t node, StreamTarget target) {
    streamTargets_[node] = std::move(target);
}

void ImpostorWatch::setMetadataTarget(std::uint32_t subject, std::string_view key, std::optional<std::string> value) {
    if (key != kTargetObject && key != kTargetNode) return;
    MetadataTarget& entry = metadata_[subject];
    (key == kTargetObject ? entry.targetObject : entry.targetNode) = value;
    // Pins are recognized by their serial under target.object, so a change of target.node leaves
    // pending_ and pinned_ alone.
    if (key != kTargetObject) return;
    // The metadata now shows what the subject follows: a pin handed out
    // is there, or someone set another target after it.
    const auto pending = pending_.find(subject);
    // With serial 107 pending, a value of "107" confirms the pin, while "57" or a removed value
    // drops it.
    const bool showsPending = pending != pending_.end() && value == std::to_string(pending->second);
    if (showsPending)
        pinned_[subject] = pending->second;
    else
        pinned_.erase(subject);
    // Dropped in both cases, so takePins may look at the stream again.
    if (pending != pending_.end()) pending_.erase(pending);
}

void ImpostorWatch::clearMetadata(std::uint32_t subject) {
    metadata_.erase(subject);
    pending_.erase(subject);
    pinned_.erase(subject);
}

void ImpostorWatch::forgetMetadata() {
    metadata_.clear();
    pending_.clear();
    pinned_.clear();
}

std::optional<std::uint32_t> ImpostorWatch::remove(std::uint32_t id) {
    std::optional<std::uint32_t> clear;
    // Asked before the erasures below empty both maps. The metadata_ entry stays until
    // clearMetadata or forgetMetadata takes it.
    if (pinned_.contains(id) && nodes_.contains(id)) clear = id;
    // Clients and nodes share one id space, so the id is erased from both maps without knowing its
    // kind.
    clients_.erase(id);
    nodes_.erase(id);
    streamTargets_.erase(id);
    pending_.erase(id);
    pinned_.erase(id);
    return clear;
}

const ImpostorWatch::Node* ImpostorWatch::node(std::uint32_t id) const {
    const auto found = nodes_.find(id);
    return found == nodes_.end() ? nullptr : &found->second;
}

std::optional<int> ImpostorWatch::processOf(const Node& node) const {
    if (!node.client) return std::nullopt;
    const auto client = clients_.find(*node.client);
    return client == clients_.end() ? std::nullopt : client->second;
}

std::optional<std::uint64_t> ImpostorWatch::serialOf(std::uint32_t id) const {
    const Node* found = node(id);
    return found ? found->serial : std::nullopt;
}

bool ImpostorWatch::isOwnNode(std::uint32_t id) const {
    const Node* found = node(id);
    return found && processOf(*found) == ownProcess_;
}

bool ImpostorWatch::isImpostor(std::uint32_t id) const {
    const Node* found = node(id);
    if (!found || isOwnNode(id)) return false;
    // The background application's feed carries the product's name too.
    if (found->name == kFeedNodeName) return false;
    // The session manager's node of the camera's own V4L2 device.
    if (!ownV4l2Device_.empty() && found->objectPath == "v4l2:" + ownV4l2Device_) return false;
    // The name needs only to begin with the prefix, in any letter case; description and nick must
    // equal kDeviceLocalizedName in full.
    const bool productName =
        found->name.size() >= kProductNamePrefix.size() &&
        equalsIgnoringCase(std::string_view(found->name).substr(0, kProductNamePrefix.size()), kProductNamePrefix);
    return productName || equalsIgnoringCase(found->description, kDeviceLocalizedName) ||
           equalsIgnoringCase(found->nick, kDeviceLocalizedName);
}

bool ImpostorWatch::isForeignVideoStream(std::uint32_t id) const {
    const Node* found = node(id);
    return found && isVideoStream(*found) && !isOwnNode(id) && !isImpostor(id);
}

std::vector<ImpostorWatch::Impostor> ImpostorWatch::impostors() const {
    std::vector<Impostor> found;
    for (const auto& [id, node] : nodes_) {
        if (isImpostor(id)) found.push_back({id, processOf(node), node.name, node.description});
    }
    return found;
}

std::vector<std::uint32_t> ImpostorWatch::impostorLinks(const PipeWireLinkGraph& graph) const {
    std::vector<std::uint32_t> links;
    for (const auto& [id, impostor] : nodes_) {
        if (!isImpostor(id)) continue;
        for (const auto& peer : graph.linksOf(id)) {
            // An impostor's client may link its own nodes.
            const Node* peerNode = node(peer.peerNode);
            // Without the check of impostor.client, two nodes that both lack a client would
            // compare equal and their link would be passed over.
            if (peerNode && impostor.client && peerNode->client == impostor.client) continue;
            // A link between two impostors turns up from both ends but is listed once.
            if (std::find(links.begin(), links.end(), peer.linkID) == links.end()) links.push_back(peer.linkID);
        }
    }
    return links;
}

bool ImpostorWatch::targetNames(std::string_view key, const std::string& target, const Node& node) {
    if (target == node.name || (!node.description.empty() && target == node.description)) return true;
    // A number means a serial under target.object and a node id under the other keys: for a node
    // with id 42 and serial 107, target.object "107" and target.node "42" both match.
    if (key == kTargetObject) return node.serial && target == std::to_string(*node.serial);
    return target == std::to_string(node.id);
}

bool ImpostorWatch::asksForCamera(const Node& stream, const Node& camera, const std::vector<const Node*>& impostors,
                                  const PipeWireLinkGraph& graph) const {
    // Targets from the stream's own properties and from the metadata count alike, with no
    // precedence: one that names the camera or an impostor is enough.
    std::vector<std::pair<std::string_view, std::string>> targets;
    if (const auto own = streamTargets_.find(stream.id); own != streamTargets_.end()) {
        if (own->second.targetObject) targets.emplace_back(kTargetObject, *own->second.targetObject);
        if (own->second.nodeTarget) targets.emplace_back(kNodeTarget, *own->second.nodeTarget);
    }
    if (const auto set = metadata_.find(stream.id); set != metadata_.end()) {
        if (set->second.targetObject) targets.emplace_back(kTargetObject, *set->second.targetObject);
        if (set->second.targetNode) targets.emplace_back(kTargetNode, *set->second.targetNode);
    }
    for (const auto& [key, target] : targets) {
        if (targetNames(key, target, camera)) return true;
        for (const Node* impostor : impostors) {
            if (targetNames(key, target, *impostor)) return true;
        }
    }
    // A stream linked to the camera or to an impostor of another client
    // came for the camera.
    for (const auto& peer : graph.linksOf(stream.id)) {
        if (peer.peerNode == camera.id) return true;
        const Node* peerNode = node(peer.peerNode);
        if (peerNode && isImpostor(peer.peerNode) && !(stream.client && peerNode->client == stream.client)) return true;
    }
    return false;
}

bool ImpostorWatch::followsOwnNode(std::uint32_t stream) const {
    const auto set = metadata_.find(stream);
    if (set == metadata_.end()) return false;
    // The session manager takes target.object over target.node.
    const bool bySerial = set->second.targetObject.has_value();
    const std::optional<std::string>& target = bySerial ? set->second.targetObject : set->second.targetNode;
    if (!target) return false;
    return std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& entry) {
        const Node& node = entry.second;
        if (!isOwnNode(node.id)) return false;
        return bySerial ? node.serial && *target == std::to_string(*node.serial) : *target == std::to_string(node.id);
    });
}

// With the camera at serial 200, a target of "150" that no known node has counts as gone; "250"
// does not, as that node may be yet to appear.
bool ImpostorWatch::pinnedToGoneNode(std::uint32_t stream, const Node& source) const {
    const auto set = metadata_.find(stream);
    if (set == metadata_.end() || !set->second.targetObject || !source.serial) return false;
    std::uint64_t serial = 0;
    const std::string& text = *set->second.targetObject;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), serial);
    // The whole text has to be a number that fits 64 bits; a name, "150x" or an overflow says
    // nothing about a gone node.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    // Serials only grow, and the registry shows every node older than the
    // camera's before it: an older serial no node has is gone.
    return serial < *source.serial && std::none_of(nodes_.begin(), nodes_.end(), [serial](const auto& entry) {
               return entry.second.serial == serial;
           });
}

std::vector<ImpostorWatch::Pin> ImpostorWatch::takePins(const PipeWireLinkGraph& graph,
                                                        std::optional<std::uint32_t> sourceNode,
                                                        std::optional<std::uint32_t> sinkNode) {
    std::vector<Pin> pins;
    std::vector<const Node*> impostors;
    for (const auto& [id, node] : nodes_) {
        if (isImpostor(id)) impostors.push_back(&node);
    }
    const bool anyImpostor = !impostors.empty();
    const Node* source = sourceNode ? node(*sourceNode) : nullptr;
    for (const auto& [id, stream] : nodes_) {
        // A pending stream has its pin already and waits for the metadata; one that follows an own
        // node needs none.
        if (!isForeignVideoStream(id) || pending_.contains(id) || followsOwnNode(id)) continue;
        // With no impostor around, only streams left on a vanished node are considered, and
        // asksForCamera then has to hold through another target or a link to the camera.
        if (!anyImpostor && !(source && pinnedToGoneNode(id, *source))) continue;
        const bool capture = stream.mediaClass == "Stream/Input/Video";
        const std::optional<std::uint32_t> cameraNode = capture ? sourceNode : sinkNode;
        const Node* camera = cameraNode ? node(*cameraNode) : nullptr;
        // The pin is a serial, so a camera node without one cannot be used; the ownership check
        // refuses an id that belongs to another process's node.
        if (!camera || !camera->serial || !isOwnNode(camera->id) || !asksForCamera(stream, *camera, impostors, graph))
            continue;
        pins.push_back({id, *camera->serial});
        // Noted at once, so that a second call before the metadata answers does not hand out the
        // same pin again.
        pending_[id] = *camera->serial;
    }
    return pins;
}

} // namespace lumeport
