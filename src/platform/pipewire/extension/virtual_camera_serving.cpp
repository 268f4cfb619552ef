#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include "common/log.h"
#include "platform/pipewire/common/pipewire_events.h"
#include "platform/pipewire/extension/client_format_streams.h"
#include "platform/pipewire/extension/virtual_camera_stream.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

// The camera's own check that it still serves its clients. A burst of
// hundreds of clients can leave the connection to the server unusable (the
// server then puts the camera's node in error) or a stream that no longer
// sends, while the nodes stay listed and nothing else would notice. Once a
// second the PipeWire loop checks each source and format stream: its node
// is not in error on the server, and a stream that streams to an authorized
// client has sent a frame within the allowed silence; and the process
// holds no more descriptors than its links account for. A failure of any
// ends the camera through onServingStopped, once, so that its runner starts
// it afresh.

namespace lumeport {

namespace {

void onServerNodeInfo(void* data, const pw_node_info* info) {
    auto* stream = static_cast<PipeWireVirtualCamera::Stream*>(data);
    if (info == nullptr || (info->change_mask & PW_NODE_CHANGE_MASK_STATE) == 0) return;
    if (info->state == PW_NODE_STATE_ERROR) {
        stream->serverNodeError = info->error && *info->error ? info->error : "unknown error";
    }
}

const pw_node_events& serverNodeEvents() {
    static const auto events =
        makePipeWireEvents<pw_node_events>(PW_VERSION_NODE_EVENTS, [](auto& e) { e.info = onServerNodeInfo; });
    return events;
}

// The descriptors this process holds open.
std::size_t openDescriptorCount() {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/self/fd", error);
    return error ? 0 : static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

bool hasAuthorizedLink(const PipeWireVirtualCamera::Stream& stream) {
    return std::any_of(stream.links.begin(), stream.links.end(),
                       [](const auto& entry) { return entry.second == LinkState::Authorized; });
}

} // namespace

void PipeWireVirtualCamera::startServingCheck() {
    pw_loop* loop = pw_thread_loop_get_loop(loop_);
    servingCheck_ = pw_loop_add_timer(
        loop, [](void* data, std::uint64_t) { static_cast<PipeWireVirtualCamera*>(data)->checkServing(); }, this);
    if (!servingCheck_) {
        Log::error("cannot start the check that the camera serves its clients");
        return;
    }
    timespec interval{1, 0};
    pw_loop_update_timer(loop, servingCheck_, &interval, &interval, false);
}

void PipeWireVirtualCamera::stopServingCheck() {
    if (!servingCheck_) return;
    pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), servingCheck_);
    servingCheck_ = nullptr;
}

void PipeWireVirtualCamera::releaseServerNode(Stream& stream) {
    if (!stream.serverNode) return;
    spa_hook_remove(&stream.serverNodeListener);
    pw_proxy_destroy(stream.serverNode);
    stream.serverNode = nullptr;
}

void PipeWireVirtualCamera::checkServing() {
    if (shutDown_ || servingStopped_) return;
    const auto now = ServingWatch::Clock::now();
    const auto problem = [&](Stream& stream) -> std::optional<std::string> {
        if (!stream.stream || !stream.nodeID) return std::nullopt;
        // The server tells every bound proxy of the node's state: bound
        // once the node is published.
        if (!stream.serverNode && registry_) {
            stream.serverNode = static_cast<pw_proxy*>(
                pw_registry_bind(registry_, *stream.nodeID, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (stream.serverNode) {
                pw_proxy_add_object_listener(stream.serverNode, &stream.serverNodeListener, &serverNodeEvents(),
                                             &stream);
            }
        }
        if (!stream.serverNodeError.empty()) return "the server put the node in error: " + stream.serverNodeError;
        const bool expected =
            stream.state == PW_STREAM_STATE_STREAMING && stream.clientLayout && hasAuthorizedLink(stream);
        if (stream.serving.stalled(expected, now)) return std::string("no frame went out to its linked clients");
        return std::nullopt;
    };
    std::optional<std::string> reason;
    // Each link brings the server's descriptors for its peer (its wake-up
    // and shared state) and gives them back when it goes. Descriptors held
    // well beyond that for longer than the allowed time were never given
    // back: a connection that lost track of what it was sent.
    std::size_t links = 0;
    for (const auto& stream : streams_) links += stream->links.size();
    for (const auto& formatStream : formatStreams_) links += formatStream->stream->links.size();
    if (const std::size_t descriptors = openDescriptorCount(); descriptors > 0) {
        if (links == 0) quietDescriptors_ = std::min(quietDescriptors_.value_or(descriptors), descriptors);
        const std::size_t bound = quietDescriptors_.value_or(descriptors) + kSpareDescriptors +
                                  kDescriptorsPerLink * links;
        if (descriptorsHeld_.stalled(descriptors > bound, now)) {
            reason = std::to_string(descriptors) + " descriptors open for " + std::to_string(links) + " links";
        }
    }
    for (auto& stream : streams_) {
        if (!stream->isSource()) continue;
        if (auto found = problem(*stream)) reason = stream->nodeName + ": " + *found;
    }
    for (auto& formatStream : formatStreams_) {
        if (auto found = problem(*formatStream->stream)) reason = formatStream->stream->nodeName + ": " + *found;
    }
    if (!reason) return;
    servingStopped_ = true;
    Log::error("the camera stopped serving its clients: " + *reason);
    if (options_.onServingStopped) {
        postToClientQueue([callback = options_.onServingStopped, text = *reason] { callback(text); });
    }
}

} // namespace lumeport
