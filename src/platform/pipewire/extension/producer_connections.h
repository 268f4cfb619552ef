#pragma once

// Whether the PipeWire clients the server recorded under a process ID are
// driven by that process alone. The server records the process that
// connected; a fork made after connecting can keep the connection while
// the recorded process execs another program. The kernel tells which
// process holds which socket, and the registry how many clients the server
// recorded under the process ID.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// The socket files of the PipeWire server this process connects to, found
// as libpipewire finds its default remote: PIPEWIRE_REMOTE (a path, or a
// name in the runtime folder) or "pipewire-0" in PIPEWIRE_RUNTIME_DIR, else
// XDG_RUNTIME_DIR; with the server's "-manager" socket beside it.
std::vector<std::filesystem::path> pipewireServerSockets();

// Why a connection recorded under the process may be in use by another:
// one of its PipeWire connections is also held by another process, came
// through an exec (no close-on-exec flag, which libpipewire always sets),
// or more clients are recorded under it (recordedClients) than it holds
// PipeWire connections. Nothing when none of that holds. A first finding is
// looked at again after settle, so that a connection opened or closed at
// that moment, before the registry shows it, does not refuse the process.
std::optional<std::string> connectionsOutsideProcess(int processIdentifier,
                                                     const std::function<std::size_t()>& recordedClients,
                                                     const std::vector<std::filesystem::path>& serverSockets,
                                                     std::chrono::milliseconds settle = std::chrono::milliseconds(300));

} // namespace lumeport
