#pragma once

// Nodes of other clients that take the virtual camera's names (a node name
// beginning "corvane-lumeport", or "Corvane Lumeport" as description or
// nick) and the video streams they could draw away from the camera. Only
// the extension's own nodes carry those names; the extension knows its own
// by the process ID the server recorded for their client. Fed from registry,
// node info and metadata events on the PipeWire loop; holds no PipeWire
// objects and decides what the camera does about the impostors:
//  - a video stream that asks for the camera (its target names the camera
//    or an impostor, or it is linked to the camera or an impostor) is pinned
//    to the camera node by its serial, which the session manager honours
//    over names; a capture stream to the source, a playback stream to the
//    sink;
//  - every link between an impostor and a node of another client goes.

#include "platform/pipewire/extension/pipewire_link_graph.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

class ImpostorWatch {
public:
    struct Node {
        std::uint32_t id = 0;
        std::optional<std::uint32_t> client;
        std::optional<std::uint64_t> serial;
        std::string name;
        std::string description;
        std::string nick;
        std::string mediaClass;
        std::string objectPath;
    };
    // A stream's own choice of target, from its properties.
    struct StreamTarget {
        std::optional<std::string> targetObject; // target.object: a serial or a name
        std::optional<std::string> nodeTarget;   // node.target: an id or a name
    };
    struct Impostor {
        std::uint32_t node = 0;
        std::optional<int> processIdentifier;
        std::string name;
        std::string description;
    };
    // Set the "target.object" of subject to serial in the default metadata.
    struct Pin {
        std::uint32_t subject = 0;
        std::uint64_t serial = 0;
    };

    explicit ImpostorWatch(int ownProcessIdentifier) : ownProcess_(ownProcessIdentifier) {}

    void addClient(std::uint32_t id, std::optional<int> processIdentifier);
    void addNode(Node node);
    void setStreamTarget(std::uint32_t node, StreamTarget target);
    // A "target.object" or "target.node" entry of the default metadata;
    // nullopt when it was removed. Other keys are ignored.
    void setMetadataTarget(std::uint32_t subject, std::string_view key, std::optional<std::string> value);
    void clearMetadata(std::uint32_t subject);
    // The metadata went: every entry and pin with it.
    void forgetMetadata();
    // The V4L2 device the camera writes: the session manager's node for it
    // shows the camera's name and is no impostor.
    void setOwnV4l2Device(std::string path) { ownV4l2Device_ = std::move(path); }
    // Forgets the object. For a stream pinned by this watch whose metadata
    // still holds the pin, the subject whose target.object is to be cleared.
    std::optional<std::uint32_t> remove(std::uint32_t id);

    bool isOwnNode(std::uint32_t id) const;
    std::optional<std::uint64_t> serialOf(std::uint32_t id) const;
    bool isImpostor(std::uint32_t id) const;
    // Whether the node is a video stream of another client (one whose
    // target properties are of interest).
    bool isForeignVideoStream(std::uint32_t id) const;
    std::vector<Impostor> impostors() const;

    // The links between an impostor and a node of another client.
    std::vector<std::uint32_t> impostorLinks(const PipeWireLinkGraph& graph) const;
    // The pins to set now, given the camera's source and sink nodes; none
    // while no impostor is there, but for streams the metadata pins to a
    // node that has gone (by an earlier run of the extension). A pin once handed out is not handed out
    // again until the metadata shows another target for the subject.
    std::vector<Pin> takePins(const PipeWireLinkGraph& graph, std::optional<std::uint32_t> sourceNode,
                              std::optional<std::uint32_t> sinkNode);

private:
    struct MetadataTarget {
        std::optional<std::string> targetObject;
        std::optional<std::string> targetNode;
    };
    const Node* node(std::uint32_t id) const;
    std::optional<int> processOf(const Node& node) const;
    // Whether target (a value of key target.object, node.target or
    // target.node) names the node: by name or description, by serial for
    // target.object, by id for the others.
    static bool targetNames(std::string_view key, const std::string& target, const Node& node);
    bool asksForCamera(const Node& stream, const Node& camera, const std::vector<const Node*>& impostors,
                       const PipeWireLinkGraph& graph) const;
    // Whether the target the session manager follows for the stream is a
    // node of this extension, by serial or id.
    bool followsOwnNode(std::uint32_t stream) const;
    // Whether the metadata pins the stream to a serial of a node that has
    // gone (a camera node of an earlier run of the extension).
    bool pinnedToGoneNode(std::uint32_t stream, const Node& source) const;

    int ownProcess_;
    std::string ownV4l2Device_;
    std::map<std::uint32_t, std::optional<int>> clients_;
    std::map<std::uint32_t, Node> nodes_;
    std::map<std::uint32_t, StreamTarget> streamTargets_;
    std::map<std::uint32_t, MetadataTarget> metadata_;
    // The pins handed out, by subject, until the metadata shows them.
    std::map<std::uint32_t, std::uint64_t> pending_;
    // The pins the metadata shows, by subject.
    std::map<std::uint32_t, std::uint64_t> pinned_;
};

} // namespace lumeport
