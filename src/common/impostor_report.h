#pragma once

// The nodes of other processes that take the virtual camera's names, as the
// camera extension publishes them on its source node and the background
// application shows them in its status. The property's value is a JSON
// array of {"node", "pid", "program", "name", "description"} objects.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

inline constexpr std::string_view kImpostorNodesProperty = "lumeport.impostors";

struct ImpostorNode {
    std::uint32_t node = 0;
    // 0 when the server recorded no process for the node's client.
    int pid = 0;
    // The process's executable, "unknown" when it cannot be read.
    std::string program;
    std::string name;
    std::string description;

    bool operator==(const ImpostorNode&) const = default;
};

std::string impostorNodesJson(const std::vector<ImpostorNode>& nodes);
// Empty for an empty or malformed value; entries without a node id are
// left out.
std::vector<ImpostorNode> impostorNodesFromJson(const std::string& text);

} // namespace lumeport
