#pragma once

// The objects PipeWireMediaHardware keeps for the graph, the sink feed and
// the property listeners. Shared by its files; touched only on the PipeWire
// loop or with its lock held.

#include "platform/pipewire/app/pipewire_media_hardware.h"

#include "common/lp_const.h"

#include <pipewire/pipewire.h>

#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace lumeport {

namespace media_hardware_detail {
inline std::optional<int> parseIndex(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
} // namespace media_hardware_detail

// A node of the graph with the properties its last info event carried.
struct PipeWireMediaHardware::Node {
    PipeWireMediaHardware* owner = nullptr;
    std::uint32_t id = 0;
    std::string name;
    pw_proxy* proxy = nullptr;
    spa_hook objectListener{};
    bool infoSeen = false;
    std::map<std::string, std::string> props;

    std::optional<std::string> deviceUid() const {
        auto it = props.find(std::string(node_key::kDeviceUid));
        if (it == props.end() || it->second.empty()) return std::nullopt;
        return it->second;
    }
    int streamIndex() const {
        auto it = props.find(std::string(node_key::kStreamIndex));
        return it == props.end()
                   ? std::numeric_limits<int>::max()
                   : media_hardware_detail::parseIndex(it->second).value_or(std::numeric_limits<int>::max());
    }
    bool isSink() const {
        auto direction = props.find(std::string(node_key::kStreamDirection));
        if (direction != props.end()) return direction->second == "sink";
        auto mediaClass = props.find(PW_KEY_MEDIA_CLASS);
        return mediaClass != props.end() && mediaClass->second == "Video/Sink";
    }
};

// The output stream behind one sink buffer queue.
struct PipeWireMediaHardware::SinkOutput {
    PipeWireMediaHardware* owner = nullptr;
    std::uint64_t serial = 0;
    MediaObjectID streamID = 0;
    std::string targetName;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    int state = PW_STREAM_STATE_UNCONNECTED;
    bool started = false;
    // Set once the output can carry no more frames: the connection or the
    // sink went away, or PipeWire put the stream into its error state.
    std::optional<MediaStatus> failure;
    // Free buffers taken from the stream and not yet sent: one is taken by
    // count() for the next frame; a repeated or prepared frame looks among
    // them for the buffer that holds it already.
    std::vector<pw_buffer*> held;
    // What each buffer holds: the frame written into it last (perhaps ahead
    // of its enqueue) and the sequence number it goes out with.
    struct Contents {
        std::weak_ptr<const PixelBuffer> pixels;
        std::uint64_t sequence = 0;
    };
    std::map<pw_buffer*, Contents> contents;
    // The buffer the last cycle carried. The sink hands it back before that
    // cycle's return of it is through; queued again in the very next cycle
    // it never reaches the sink, so any other free buffer goes first.
    pw_buffer* lastSent = nullptr;
    std::uint64_t sentFrames = 0;

    // Whether a free buffer may carry the next frame: the one the last
    // cycle carried only when no other is free.
    bool mayTake(const pw_buffer* buffer) const { return buffer != lastSent || held.size() == 1; }
};

struct PipeWireMediaHardware::Listener {
    MediaObjectID object = 0;
    MediaPropertyAddress address;
    std::string key;
    DispatchQueue* queue = nullptr; // not owned: the registering code keeps it alive while registered
    PropertyListenerBlock block;
    // Cleared on removal, so that a notification already posted does nothing.
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
};

struct PipeWireMediaHardware::Hooks {
    spa_hook core{};
    spa_hook registry{};
};

} // namespace lumeport
