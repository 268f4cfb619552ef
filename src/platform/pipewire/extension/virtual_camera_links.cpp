/*
 * Keeps graph_ in step with the registry and derives from it who uses the camera. Registry events
 * change the graph and schedule reconcile, which updates the link states of each published stream,
 * starts or stops sources and reports clients that came or left. Questions to sources and
 * providers go to the client queue, and an answer returns through finishAuthorization, which
 * schedules another reconcile. graph_, the streams and their links belong to the loop and need its
 * lock from other threads, while connectedClients_ has a mutex of its own.
 */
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

namespace {

// An unknown pid becomes 0 here, so code that gets an ExtensionClient must not take 0 for a real
// process.
ExtensionClient extensionClientOf(const PipeWireLinkGraph::Client& client) {
    return ExtensionClient{client.id, client.processIdentifier.value_or(0),
                           "PipeWire client " + std::to_string(client.id) + " (" + client.applicationName + ")"};
}

} // namespace

// The impostor watch sees a global before the graph does, so the reconcile scheduled at the end
// finds both up to date. Types that do not matter to the graph return without a reconcile.
void PipeWireVirtualCamera::onRegistryGlobal(std::uint32_t id, const char* type, const spa_dict* props) {
    if (type == nullptr) return;
    watchGlobalForImpostors(id, type, props);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        PipeWireLinkGraph::Client client;
        client.id = id;
        // A pid outside 1 to 2147483647 leaves the client without one; reconcileLinks still has
        // its links authorized but does not count it as connected.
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
        // A link that lacks either end cannot be assigned to a stream, so it is left out of the
        // graph.
        if (!output || !input) return;
        graph_.addLink({id, *output, *input});
    } else {
        return;
    }
    scheduleReconcile();
}

// The removal carries no type, so the id is offered to the impostor guard and to the graph alike.
void PipeWireVirtualCamera::onRegistryGlobalRemove(std::uint32_t id) {
    forgetGlobalForImpostors(id);
    graph_.remove(id);
    scheduleReconcile();
}

// Signalling the loop's event lets a burst of registry changes be handled together instead of one
// by one. Without an event source the work is done at once, in the caller.
void PipeWireVirtualCamera::scheduleReconcile() {
    if (reconcileEvent_) {
        pw_loop_signal_event(pw_thread_loop_get_loop(loop_), reconcileEvent_);
    } else {
        reconcile();
    }
}

// Brings stream.links in line with the graph, adds the peers to linkedClients and returns whether
// any link is authorized. The stream must have a nodeID. A link goes from Unresolved to Pending
// and then to Authorized or Refused, so its source is asked once when the link appears.
bool PipeWireVirtualCamera::reconcileLinks(Stream& stream, std::vector<ExtensionClient>& linkedClients) {
    std::weak_ptr<PipeWireVirtualCamera> weakSelf = weak_from_this();
    const auto peers = graph_.linksOf(*stream.nodeID);
    std::set<std::uint32_t> peerLinks;
    for (const auto& peer : peers) peerLinks.insert(peer.linkID);
    // Forgetting links that have gone also means that an id used again starts as Unresolved and is
    // asked about afresh.
    std::erase_if(stream.links, [&peerLinks](const auto& entry) { return !peerLinks.contains(entry.first); });
    for (const auto& peer : peers) {
        // try_emplace leaves the state of a known link as it is; only a new link starts as
        // Unresolved.
        LinkState& state = stream.links.try_emplace(peer.linkID, LinkState::Unresolved).first->second;
        // The owner of the peer node may not be known yet. The link then stays Unresolved, and a
        // later reconcile picks it up.
        if (!peer.peerClient) continue;
        const auto& peerClient = *peer.peerClient;
        const ExtensionClient client = extensionClientOf(peerClient);
        // A client with several links is listed once. It is listed whatever the state of its link,
        // so a client still waiting for its answer already counts as connected.
        if (peerClient.processIdentifier &&
            std::none_of(linkedClients.begin(), linkedClients.end(),
                         [&client](const auto& known) { return known.clientID == client.clientID; })) {
            linkedClients.push_back(client);
        }
        if (state != LinkState::Unresolved) continue;
        // Set before the question is posted, so that a reconcile running before the answer does
        // not ask again.
        state = LinkState::Pending;
        // The task carries weak pointers and the node's name rather than the Stream, which may be
        // gone by the time it runs. The source is asked without the loop's lock, which is taken
        // only to store the answer. A source that no longer exists counts as a refusal.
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

// Runs on the loop or with its lock held. Calls to the sources and the provider are posted, so
// none of them runs while the stream state is being worked out.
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
            // Called before the test of started, not inside it: a short circuit would skip the
            // links and clients of this format stream once another had started the source.
            const bool servedAuthorized = reconcileLinks(served, linkedClients);
            started = started || (served.state == PW_STREAM_STATE_STREAMING && servedAuthorized);
            publishStreamedFormat(served);
        }
        // reconcileReaders stands first for the same reason: it must add its readers to
        // linkedClients even if the stream has already started.
        if (stream->isSource() && reconcileReaders(*stream, linkedClients)) started = true;
        // Only a change is posted, and it is recorded at once, so the queue gets starts and stops
        // in turn even when reconcile runs again before the first is carried out.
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
    // With 7 and 9 connected before and 12 and 9 linked now, this keeps 9 and the next loop
    // appends 12. The result is 9, 12; then 7 is reported as disconnected and 12 as connected.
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
    {
        std::lock_guard lock(clientsMutex_);
        connectedClients_ = std::move(current);
    }
    // Comes last, so a link of an impostor that has just entered the graph is removed in the same
    // pass.
    guardAgainstImpostors();
}

std::size_t PipeWireVirtualCamera::recordedClientCount(int processIdentifier) const {
    PipeWireLoopLock lock(loop_);
    return graph_.clientsOfProcess(processIdentifier);
}

// Asks again about links that were authorized earlier, in three steps: collect them under the
// lock, ask without it, then lock again to withdraw those that no longer pass.
void PipeWireVirtualCamera::reauthorizeLinks() {
    struct RunningLink {
        // Holds names and ids instead of pointers to streams, because the streams may change while
        // the lock is released.
        std::weak_ptr<StreamSource> source;
        std::string nodeName;
        std::uint32_t linkID = 0;
        ExtensionClient client;
    };
    std::vector<RunningLink> running;
    {
        PipeWireLoopLock lock(loop_);
        if (shutDown_) return;
        const auto collect = [&](const Stream& stream) {
            if (!stream.nodeID) return;
            for (const auto& peer : graph_.linksOf(*stream.nodeID)) {
                const auto state = stream.links.find(peer.linkID);
                if (!peer.peerClient || state == stream.links.end() || state->second != LinkState::Authorized) continue;
                running.push_back({stream.description.source, stream.nodeName, peer.linkID,
                                   extensionClientOf(*peer.peerClient)});
            }
        };
        for (const auto& stream : streams_) collect(*stream);
        for (const auto& formatStream : formatStreams_) collect(*formatStream->stream);
    }
    // Asked outside the loop's lock: the checks read /proc and may wait.
    for (const RunningLink& link : running) {
        auto owner = link.source.lock();
        // A link whose source has gone is left as it is; only an explicit "no" withdraws it.
        if (!owner || owner->stillAuthorized(link.client)) continue;
        PipeWireLoopLock lock(loop_);
        Stream* stream = findStreamByNodeName(link.nodeName);
        if (!stream) continue;
        // Looked up again because the link may have gone, or changed its state, while the source
        // was being asked.
        const auto state = stream->links.find(link.linkID);
        if (state != stream->links.end() && state->second == LinkState::Authorized)
            finishAuthorization(*stream, link.linkID, false);
    }
}

// Stores the answer for one link; callers hold the loop's lock. An answer for a link that has left
// the stream meanwhile is dropped, without creating an entry for it.
void PipeWireVirtualCamera::finishAuthorization(Stream& stream, std::uint32_t linkID, bool authorized) {
    auto link = stream.links.find(linkID);
    if (link == stream.links.end() || shutDown_) return;
    link->second = authorized ? LinkState::Authorized : LinkState::Refused;
    if (!authorized) {
        Log::error(stream.description.localizedName + ": link " + std::to_string(linkID) +
                   " from an unauthorized client refused");
        // The entry stays as Refused until the registry reports the link gone, which keeps
        // reconcileLinks from asking about it again.
        if (registry_) pw_registry_destroy(registry_, linkID);
    }
    // The new state can change whether the stream counts as started: when its last authorized link
    // is refused and nothing else uses it, the next reconcile stops the source.
    scheduleReconcile();
}

} // namespace lumeport
