/*
 * Turns a list of nodes into JSON text and back. The reader tolerates bad input: it skips entries
 * it cannot identify and leaves defaults for other fields that are missing or have the wrong type.
 */
#include "common/impostor_report.h"

#include <nlohmann/json.hpp>

namespace lumeport {

std::string impostorNodesJson(const std::vector<ImpostorNode>& nodes) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& node : nodes) {
        list.push_back({{"node", node.node},
                        {"pid", node.pid},
                        {"program", node.program},
                        {"name", node.name},
                        {"description", node.description}});
    }
    return list.dump();
}

std::vector<ImpostorNode> impostorNodesFromJson(const std::string& text) {
    std::vector<ImpostorNode> nodes;
    // With exceptions off, a parse error yields a discarded value, which is not an array and so
    // ends in the empty result below.
    const auto list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return nodes;
    for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains("node") || !entry["node"].is_number_unsigned()) continue;
        ImpostorNode node;
        node.node = entry["node"].get<std::uint32_t>();
        // A missing or non-integer pid leaves the field at 0, and the entry is still kept.
        if (const auto pid = entry.find("pid"); pid != entry.end() && pid->is_number_integer())
            node.pid = pid->get<int>();
        // Checks the type before get, which would throw on a number or null; such values become an
        // empty string.
        const auto text = [&entry](const char* key) {
            const auto value = entry.find(key);
            return value != entry.end() && value->is_string() ? value->get<std::string>() : std::string();
        };
        node.program = text("program");
        node.name = text("name");
        node.description = text("description");
        nodes.push_back(std::move(node));
    }
    return nodes;
}

} // namespace lumeport
