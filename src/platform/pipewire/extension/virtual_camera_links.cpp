#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include "common/log.h"
#include "platform/pipewire/common/pipewire_loop.h"
#include "platform/pipewire/extension/client_format_streams.h"
#include "platform/pipewire/extension/virtual_camera_stream.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cstring>
#include <set>

// The graph around the virtual camera: which clients link to its streams,
// whether each link is authorized, and which streams count as started.

namespace lumeport {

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
    scheduleReconcile();
}

void PipeWireVirtualCamera::onRegistryGlobalRemove(std::uint32_t id) {
    graph_.remove(id);
    scheduleReconcile();
}

void PipeWireVirtualCamera::scheduleReconcile() {
    if (reconcileEvent_) {
        pw_loop_signal_event(pw_thread_loop_get_loop(loop_), reconcileEvent_);
    } else {
        reconcile();
    }
}

bool PipeWireVirtualCamera::reconcileLinks(Stream& stream, std::vector<ExtensionClient>& linkedClients) {
    std::weak_ptr<PipeWireVirtualCamera> weakSelf = weak_from_this();
    const auto peers = graph_.linksOf(*stream.nodeID);
    std::set<std::uint32_t> peerLinks;
    for (const auto& peer : peers) peerLinks.insert(peer.linkID);
    std::erase_if(stream.links, [&peerLinks](const auto& entry) { return !peerLinks.contains(entry.first); });
    for (const auto& peer : peers) {
        LinkState& state = stream.links.try_emplace(peer.linkID, LinkState::Unresolved).first->second;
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
        postToClientQueue([weakSelf, source = stream.description.source, nodeName = stream.nodeName,
                           linkID = peer.linkID, client] {
            auto owner = source.lock();
            const bool authorized = owner && owner->authorizedToStartStream(client);
            auto self = weakSelf.lock();
            if (!self) return;
            PipeWireLoopLock lock(self->loop_);
            if (Stream* stream = self->findStreamByNodeName(nodeName)) {
                self->finishAuthorization(*stream, linkID, authorized);
            }
        });
    }
    return std::any_of(stream.links.begin(), stream.links.end(),
                       [](const auto& entry) { return entry.second == LinkState::Authorized; });
}

void PipeWireVirtualCamera::reconcile() {
    if (shutDown_) return;
    std::vector<ExtensionClient> linkedClients;

    for (auto& stream : streams_) {
        if (!stream->nodeID) continue;
        const bool anyAuthorized = reconcileLinks(*stream, linkedClients);
        bool started = stream->state == PW_STREAM_STATE_STREAMING && anyAuthorized;
        // The clients of the camera's format streams are its clients too.
        for (auto& formatStream : formatStreams_) {
            Stream& served = *formatStream->stream;
            if (formatStream->source != stream.get() || !served.nodeID) continue;
            const bool servedAuthorized = reconcileLinks(served, linkedClients);
            started = started || (served.state == PW_STREAM_STATE_STREAMING && servedAuthorized);
            publishStreamedFormat(served);
        }
        if (stream->isSource() && reconcileReaders(*stream, linkedClients)) started = true;
        if (started != stream->started) {
            stream->started = started;
            postToClientQueue([source = stream->description.source, started] {
                if (auto owner = source.lock()) started ? owner->startStream() : owner->stopStream();
            });
        }
    }

    keepIdleFormatStreams();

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
    scheduleReconcile();
}

} // namespace lumeport
