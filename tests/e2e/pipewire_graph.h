#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace lumeport::e2e {

// True when a PipeWire daemon answers on this process's session.
bool pipewireSessionReachable();
// In a test's SetUp: without a session that answers, fails the test (with
// LUMEPORT_REQUIRE_PIPEWIRE set) or skips it; the caller returns then
// (IsSkipped() or HasFatalFailure()).
void requirePipeWireSession();

// The object serial of the node called nodeName that the process pid
// published, as pw-dump shows the graph now. A client names a node by its
// serial, so it never picks up a node of the same name from another process.
std::optional<std::uint64_t> nodeSerialPublishedBy(pid_t pid, const std::string& nodeName);

// The process that published the node called nodeName (the first such
// node pw-dump lists); nullopt when there is none.
std::optional<pid_t> nodePublisher(const std::string& nodeName);

// Whether a node whose name starts with namePrefix (the camera node, or
// one of its format streams) is linked to a node of process pid, as
// pw-dump shows the graph now.
bool nodeLinkedToProcess(const std::string& namePrefix, pid_t pid);

} // namespace lumeport::e2e
