/*
 * Compares the server sockets a process holds with the client count its caller supplies, and
 * returns the first mismatch as readable text. The public check runs that judgement once, or twice
 * with a sleep on the calling thread when the first run finds something; the second answer then
 * stands, even if its reason differs.
 */
#include "platform/pipewire/extension/producer_connections.h"

#include "platform/procfs/unix_socket_connections.h"

#include <cstdlib>
#include <thread>

namespace lumeport {

namespace {

std::optional<std::string> judge(int processIdentifier, const std::function<std::size_t()>& recordedClients,
                                 const std::vector<std::filesystem::path>& serverSockets) {
    const auto held = connectionsToServer(processIdentifier, serverSockets);
    // Unreadable connections count as a finding, not as a pass.
    if (!held) return "its PipeWire connections cannot be read";
    for (const auto& connection : *held) {
        if (connection.otherHolders.empty()) continue;
        std::string holders;
        for (int other : connection.otherHolders) holders += (holders.empty() ? "" : ", ") + std::to_string(other);
        return "its PipeWire connection (socket " + std::to_string(connection.socketInode) +
               ") is also held by process " + holders;
    }
    for (const auto& connection : *held) {
        if (!connection.closeOnExec) {
            return "its PipeWire connection (socket " + std::to_string(connection.socketInode) +
                   ") came through an exec, from the program that ran before";
        }
    }
    // A missing callback counts as 0 and so finds nothing. Only a surplus of clients is reported:
    // 3 recorded against 2 held is, 2 against 3 is not.
    const std::size_t recorded = recordedClients ? recordedClients() : 0;
    if (recorded > held->size()) {
        return std::to_string(recorded) + " PipeWire clients are recorded under it, but it holds " +
               std::to_string(held->size()) + " PipeWire connections: another process uses one";
    }
    return std::nullopt;
}

} // namespace

std::vector<std::filesystem::path> pipewireServerSockets() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::filesystem::path socket = remote && *remote ? remote : "pipewire-0";
    if (socket.is_relative()) {
        const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!folder || !*folder) folder = std::getenv("XDG_RUNTIME_DIR");
        // A relative name cannot be resolved without a folder, so the list stays empty; an
        // absolute PIPEWIRE_REMOTE never gets here.
        if (!folder || !*folder) return {};
        socket = std::filesystem::path(folder) / socket;
    }
    std::filesystem::path manager = socket;
    // Appends to the file name without a separator: /run/user/1000/pipewire-0 gives
    // /run/user/1000/pipewire-0-manager, where / would name a child.
    manager += "-manager";
    return {socket, manager};
}

std::optional<std::string> connectionsOutsideProcess(int processIdentifier,
                                                     const std::function<std::size_t()>& recordedClients,
                                                     const std::vector<std::filesystem::path>& serverSockets,
                                                     std::chrono::milliseconds settle) {
    if (!judge(processIdentifier, recordedClients, serverSockets)) return std::nullopt;
    std::this_thread::sleep_for(settle);
    return judge(processIdentifier, recordedClients, serverSockets);
}

} // namespace lumeport
