#pragma once

// Bookkeeping of the PipeWire graph around the virtual camera's nodes: the
// clients (with the process ID the server recorded from the socket's
// credentials), the nodes and which client owns them, and the links between
// nodes. Fed from registry events on the PipeWire loop; holds no PipeWire
// objects itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

class PipeWireLinkGraph {
public:
    struct Client {
        std::uint32_t id = 0;
        // Server-recorded process ID; nullopt when the server gave none.
        std::optional<int> processIdentifier;
        std::string applicationName;
    };
    struct Link {
        std::uint32_t id = 0;
        std::uint32_t outputNode = 0;
        std::uint32_t inputNode = 0;
    };
    // A link of one node, seen from that node: the node at the other end
    // and the client that owns it, once known.
    struct PeerLink {
        std::uint32_t linkID = 0;
        std::uint32_t peerNode = 0;
        std::optional<Client> peerClient;
    };

    void addClient(Client client);
    void addNode(std::uint32_t id, std::optional<std::uint32_t> owningClient);
    void addLink(Link link);
    // Forgets the object with this global id, whatever its kind.
    void remove(std::uint32_t id);

    // The links that have node at either end, in the order they appeared.
    std::vector<PeerLink> linksOf(std::uint32_t node) const;
    // How many clients the server recorded under the process ID.
    std::size_t clientsOfProcess(int processIdentifier) const;

private:
    std::map<std::uint32_t, Client> clients_;
    std::map<std::uint32_t, std::optional<std::uint32_t>> nodeOwners_;
    std::vector<Link> links_;
};

// Parses a decimal id or process ID from a property value; nullopt for
// anything that is not a whole non-negative number in range.
std::optional<std::uint32_t> parsePipeWireId(const char* text);

} // namespace lumeport
