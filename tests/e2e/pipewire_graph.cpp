/*
 * Answers questions about the live PipeWire graph by running pw-dump and searching the JSON array
 * it prints. Each query takes a fresh snapshot, so two calls in a row may see different graphs.
 * Ownership is resolved in two steps: Client objects tie an id to a pid, and a node's client.id is
 * matched against those ids. When no graph can be read, the queries answer nullopt or false, just
 * as when nothing matches.
 */
#include "e2e/pipewire_graph.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace lumeport::e2e {

namespace {

nlohmann::json currentGraph() {
    std::string text;
    if (FILE* pipe = ::popen("pw-dump 2>/dev/null", "r")) {
        char chunk[65536];
        std::size_t read = 0;
        while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, read);
        ::pclose(pipe);
    }
    // With exceptions turned off, empty or malformed text gives a discarded value instead of a
    // throw. is_array() is false for it, which is why the queries test that before they search.
    return nlohmann::json::parse(text, nullptr, false);
}

// pw-dump writes numbers as numbers, but a property may also come as text.
std::optional<long long> numberProperty(const nlohmann::json& props, const char* key) {
    if (!props.contains(key)) return std::nullopt;
    const auto& value = props[key];
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_string()) {
        char* end = nullptr;
        const std::string text = value.get<std::string>();
        const long long number = std::strtoll(text.c_str(), &end, 10);
        // The whole text must be a number: "42" gives 42, while "42x" stops at the x and gives
        // nullopt. Empty text needs its own test, because there end already points at the
        // terminator.
        if (end && *end == '\0' && !text.empty()) return number;
    }
    return std::nullopt;
}

// The ids of the PipeWire clients the process connected.
std::set<long long> clientsOf(const nlohmann::json& graph, pid_t pid) {
    std::set<long long> clients;
    for (const auto& object : graph) {
        if (object.value("type", "") != "PipeWire:Interface:Client") continue;
        const auto& props = object["info"]["props"];
        // A client without a readable pid gives nullopt, which equals no pid, so it is left out.
        if (props.is_object() && numberProperty(props, "pipewire.sec.pid") == pid)
            clients.insert(object.value("id", -1LL));
    }
    return clients;
}

} // namespace

bool pipewireSessionReachable() { return std::system("pw-cli info 0 >/dev/null 2>&1") == 0; }

void requirePipeWireSession() {
    if (pipewireSessionReachable()) return;
    // The variable only has to exist; an empty value also turns the skip into a failure.
    if (std::getenv("LUMEPORT_REQUIRE_PIPEWIRE"))
        FAIL() << "no PipeWire session answers (run under tests/support/pipewire-session.sh)";
    GTEST_SKIP() << "no PipeWire session answers; run under tests/support/pipewire-session.sh";
}

std::optional<std::uint64_t> nodeSerialPublishedBy(pid_t pid, const std::string& nodeName) {
    const auto graph = currentGraph();
    if (!graph.is_array()) return std::nullopt;
    const std::set<long long> clientsOfProcess = clientsOf(graph, pid);
    for (const auto& object : graph) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto& props = object["info"]["props"];
        if (!props.is_object() || props.value("node.name", "") != nodeName) continue;
        const auto client = numberProperty(props, "client.id");
        const auto serial = numberProperty(props, "object.serial");
        // A node of the same name from another process, or one lacking either property, is passed
        // over and the search goes on.
        if (client && serial && clientsOfProcess.count(*client)) return static_cast<std::uint64_t>(*serial);
    }
    return std::nullopt;
}

std::optional<pid_t> nodePublisher(const std::string& nodeName) {
    const auto graph = currentGraph();
    if (!graph.is_array()) return std::nullopt;
    std::optional<long long> client;
    for (const auto& object : graph) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto& props = object["info"]["props"];
        if (!props.is_object() || props.value("node.name", "") != nodeName) continue;
        client = numberProperty(props, "client.id");
        // A matching node without a client.id does not end the search; a later one of the same
        // name may still supply it.
        if (client) break;
    }
    if (!client) return std::nullopt;
    // A second pass over the same snapshot, because the client may be listed before or after its
    // node.
    for (const auto& object : graph) {
        if (object.value("type", "") != "PipeWire:Interface:Client" || object.value("id", -1LL) != *client) continue;
        const auto& props = object["info"]["props"];
        if (!props.is_object()) return std::nullopt;
        if (const auto pid = numberProperty(props, "pipewire.sec.pid")) return static_cast<pid_t>(*pid);
    }
    return std::nullopt;
}

bool nodeLinkedToProcess(const std::string& namePrefix, pid_t pid) {
    const auto graph = currentGraph();
    if (!graph.is_array()) return false;
    const std::set<long long> clientsOfProcess = clientsOf(graph, pid);
    std::set<long long> named, ofProcess;
    for (const auto& object : graph) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto& props = object["info"]["props"];
        if (!props.is_object()) continue;
        if (props.value("node.name", "").rfind(namePrefix, 0) == 0) named.insert(object.value("id", -1LL));
        const auto client = numberProperty(props, "client.id");
        // A node belongs to the process through its client or by stating the pid itself; either is
        // enough.
        if ((client && clientsOfProcess.count(*client)) || numberProperty(props, "application.process.id") == pid)
            ofProcess.insert(object.value("id", -1LL));
    }
    for (const auto& object : graph) {
        if (object.value("type", "") != "PipeWire:Interface:Link") continue;
        const auto& info = object["info"];
        if (!info.is_object()) continue;
        // Direction matters: the named node must be the output end and the process's node the
        // input end. A missing end reads as -1.
        if (named.count(info.value("output-node-id", -1LL)) && ofProcess.count(info.value("input-node-id", -1LL)))
            return true;
    }
    return false;
}

} // namespace lumeport::e2e
