#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace lumeport::e2e {

// True when a PipeWire daemon answers on this process's session.
bool pipewireSessionReachable();

// The object serial of the node called nodeName that the process pid
// published, as pw-dump shows the graph now. A client names a node by its
// serial, so it never picks up a node of the same name from another process.
std::optional<std::uint64_t> nodeSerialPublishedBy(pid_t pid, const std::string& nodeName);

// The process that published the node called nodeName (the first such
// node pw-dump lists); nullopt when there is none.
std::optional<pid_t> nodePublisher(const std::string& nodeName);

} // namespace lumeport::e2e
