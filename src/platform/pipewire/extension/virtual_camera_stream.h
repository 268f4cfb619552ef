#pragma once

// The virtual camera's streams as its PipeWire callbacks see them. Shared
// by the files of PipeWireVirtualCamera; everything here is touched on the
// PipeWire loop or with its lock held.

#include "display/client_frame_conversion.h"
#include "extension/frame_pacer.h"
#include "platform/pipewire/extension/pipewire_virtual_camera.h"
#include "platform/pipewire/extension/serving_watch.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <set>
#include <string>

namespace lumeport {

// How long a stream with linked clients may send nothing before the
// camera counts as no longer serving.
inline constexpr ServingWatch::Clock::duration kAllowedServingSilence = std::chrono::seconds(4);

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

    std::uint64_t sentFrames = 0;
    // Source: whether its frames still reach the clients linked to it, and
    // its node as the server sees it, with the error the server gave it.
    ServingWatch serving{kAllowedServingSilence};
    pw_proxy* serverNode = nullptr;
    spa_hook serverNodeListener{};
    std::string serverNodeError;
    // Source: the format its clients negotiated, once they have, and the
    // pacing of its frames at their rate.
    std::optional<ClientFrameLayout> clientLayout;
    FramePacer pacer;
    // Source: that format for the policy script (clientFormatValue), empty
    // before, and what the node shows now.
    std::string streamedFormat;
    std::string publishedFormat;
    // Source: where its frames go, the stream itself first, then its format
    // streams and the outputs that report their own readers.
    FrameOutputs outputs;
    // Source: the readers of those outputs it authorized and the text it
    // last published of them.
    std::set<std::uint64_t> authorizedReaders;
    std::string publishedReaders;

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

// Writes each frame its rate lets through, at its clients' size, into a
// free buffer of the stream and starts a cycle of its graph, which hands the
// frame to the clients. A cycle also when no buffer was free and the frame
// is dropped: it is where the buffers the clients are done with come back;
// the dropped frame leaves its slot to the next picture. Frames the rate
// holds back start no cycle, so a slow client is woken at its own rate.
class PipeWireVirtualCamera::StreamOutput final : public FrameOutput {
public:
    explicit StreamOutput(Stream& stream) : stream_(stream) {}
    std::string name() const override { return stream_.nodeName; }
    bool isReading() const override { return stream_.stream && stream_.state == PW_STREAM_STATE_STREAMING; }
    void deliver(const OutputFrame& frame) override {
        if (stream_.clientLayout) {
            if (!stream_.pacer.due(frame.presentationTimeNanos)) return;
            const ArgbFrame pixels = frame.at({stream_.clientLayout->width, stream_.clientLayout->height});
            if (stream_.owner->writeSourceFrame(stream_, pixels, frame.presentationTimeNanos)) {
                stream_.pacer.sent(frame.presentationTimeNanos);
            }
        }
        pw_stream_trigger_process(stream_.stream);
    }

private:
    Stream& stream_;
};

struct PipeWireVirtualCamera::Listeners {
    spa_hook core{};
    spa_hook registry{};
};

} // namespace lumeport
