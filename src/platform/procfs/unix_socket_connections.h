#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumeport {

// A connection of a process to a local (unix) socket server, as the kernel
// reports it.
struct UnixSocketConnection {
    // The inode of the process's end ("socket:[INODE]" in /proc/PID/fd).
    std::uint64_t socketInode = 0;
    // Whether every descriptor of it in the process is closed on exec. A
    // program opens its own connections so; one without the flag may have
    // come through an exec from the program that ran before.
    bool closeOnExec = true;
    // Other processes holding a descriptor of the same end.
    std::vector<int> otherHolders;
};

// The connections the process holds to a server socket bound at one of
// serverSockets: the sockets in /proc/PID/fd whose peer, asked of the
// kernel through sock_diag, is bound to that path (by name, or by the
// device and inode of the bound file). Every process of /proc this process
// may inspect is searched for other holders. Absent when the process's
// descriptors cannot be read or the kernel does not answer sock_diag.
std::optional<std::vector<UnixSocketConnection>>
connectionsToServer(int processIdentifier, const std::vector<std::filesystem::path>& serverSockets,
                    const std::filesystem::path& procRoot = "/proc");

} // namespace lumeport
