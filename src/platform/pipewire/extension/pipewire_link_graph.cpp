/*
 * Keeps three tables fed by registry events: clients by id, the owner of each node, and links in
 * the order they arrived. linksOf() joins them only when asked, so an owner that becomes known
 * after its link still appears in the next answer.
 */
#include "platform/pipewire/extension/pipewire_link_graph.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace lumeport {

std::size_t PipeWireLinkGraph::clientsOfProcess(int processIdentifier) const {
    std::size_t count = 0;
    for (const auto& [id, client] : clients_) {
        if (client.processIdentifier == processIdentifier) ++count;
    }
    return count;
}

std::optional<std::uint32_t> parsePipeWireId(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::uint32_t value = 0;
    const char* end = text + std::strlen(text);
    auto [last, error] = std::from_chars(text, end, value);
    // from_chars stops at the first character that is not a digit, so "42x" leaves last short of
    // end and is refused; "-1" and "4294967296" fail with an error.
    if (error != std::errc() || last != end) return std::nullopt;
    return value;
}

void PipeWireLinkGraph::addClient(Client client) { clients_[client.id] = std::move(client); }

void PipeWireLinkGraph::addNode(std::uint32_t id, std::optional<std::uint32_t> owningClient) {
    nodeOwners_[id] = owningClient;
}

void PipeWireLinkGraph::addLink(Link link) {
    // An id announced again replaces its old link instead of standing in the list twice.
    remove(link.id);
    links_.push_back(link);
}

void PipeWireLinkGraph::remove(std::uint32_t id) {
    clients_.erase(id);
    nodeOwners_.erase(id);
    links_.erase(std::remove_if(links_.begin(), links_.end(), [id](const Link& link) { return link.id == id; }),
                 links_.end());
}

std::vector<PipeWireLinkGraph::PeerLink> PipeWireLinkGraph::linksOf(std::uint32_t node) const {
    std::vector<PeerLink> peers;
    for (const auto& link : links_) {
        if (link.outputNode != node && link.inputNode != node) continue;
        PeerLink peer;
        peer.linkID = link.id;
        // With a link from 40 to 52, asking for node 52 gives peer 40.
        peer.peerNode = link.outputNode == node ? link.inputNode : link.outputNode;
        if (auto owner = nodeOwners_.find(peer.peerNode); owner != nodeOwners_.end() && owner->second) {
            if (auto client = clients_.find(*owner->second); client != clients_.end()) peer.peerClient = client->second;
        }
        peers.push_back(std::move(peer));
    }
    return peers;
}

} // namespace lumeport
