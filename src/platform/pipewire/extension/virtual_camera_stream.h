#pragma once

// The virtual camera's streams as its PipeWire callbacks see them. Shared
// by the files of PipeWireVirtualCamera; everything here is touched on the
// PipeWire loop or with its lock held.

#include "display/client_frame_conversion.h"
#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include <pipewire/pipewire.h>

#include <algorithm>

namespace lumeport {

enum class LinkState {
    Unresolved,
    Pending,
    Authorized,
    Refused
};

struct PipeWireVirtualCamera::Stream {
    PipeWireVirtualCamera* owner = nullptr;
    StreamDescription description;
    DeviceDescription device;
    int index = 0;
    std::string nodeName;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    int state = PW_STREAM_STATE_UNCONNECTED;
    std::string error;
    std::optional<std::uint32_t> nodeID;
    // Whether the stream's owner was told it started.
    bool started = false;
    std::map<std::uint32_t, LinkState> links;

    // Source: the frame the next process cycle sends.
    struct PendingFrame {
        SampleBuffer buffer;
        std::uint64_t hostTimeNanos = 0;
    };
    std::optional<PendingFrame> pendingFrame;
    std::uint64_t sentFrames = 0;
    // Source: the format its clients negotiated, once they have.
    std::optional<ClientFrameLayout> clientLayout;

    // Sink: a queue of one frame. The frame that arrived and waits for the
    // next pull, and the frames handed out and not yet given back to the
    // producer.
    pw_buffer* waiting = nullptr;
    std::map<std::uint64_t, pw_buffer*> taken;
    std::uint64_t lastSequence = 0;
    // Sink: the source each arriving frame goes to at once, while set.
    Stream* relayTarget = nullptr;

    bool isSource() const { return description.direction == StreamDirection::Source; }
    bool allLinksAuthorized() const {
        return std::all_of(links.begin(), links.end(),
                           [](const auto& entry) { return entry.second == LinkState::Authorized; });
    }
};

struct PipeWireVirtualCamera::Listeners {
    spa_hook core{};
    spa_hook registry{};
};

} // namespace lumeport
