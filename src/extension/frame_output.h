#pragma once

// The outputs of the virtual camera: each place a video application reads
// its frames from (the PipeWire camera node, its per-format streams, the
// V4L2 device). The camera's frames reach every output through one
// FrameOutputs fan-out; each output converts a frame into its readers'
// format only while it has readers.

#include "display/client_frame_conversion.h"
#include "display/sized_frames.h"
#include "extension/virtual_camera_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumeport {

// One frame of the camera as every output receives it: ARGB rows of the
// display size, and the host time it is presented at. An output of another
// size takes the frame at its size, scaled once for all outputs of that
// size.
struct OutputFrame {
    ArgbFrame pixels;
    std::int64_t presentationTimeNanos = 0;
    SizedFrames* sizes = nullptr;

    ArgbFrame at(FrameSize size) const {
        if (size == FrameSize{pixels.width, pixels.height} || !sizes) return pixels;
        return sizes->at(size);
    }
};

// Thread safety: deliver() is called from the one thread that feeds the
// camera's frames at a time; isReading() from any thread.
class FrameOutput {
public:
    virtual ~FrameOutput() = default;
    // For logs: "camera node", "yuy2 stream", "V4L2 /dev/video9".
    virtual std::string name() const = 0;
    // Whether a reader takes frames now; frames reach only such outputs.
    virtual bool isReading() const = 0;
    // Converts the frame and hands it to the readers. Never waits for a
    // reader: a reader that falls behind misses frames, nobody else does.
    virtual void deliver(const OutputFrame& frame) = 0;
};

// An output whose readers the host cannot see among its own clients (a
// reader of the V4L2 device is no PipeWire client): it names them itself,
// and they count as clients of the camera like any other.
class ReaderReportingOutput : public FrameOutput {
public:
    // The processes reading now, in the order they came. Their clientID is
    // unique among all the host's clients.
    virtual std::vector<ExtensionClient> readers() const = 0;
    // Called, from any thread, each time readers() changed (the caller
    // reads readers() once after setting it, for readers already there).
    // The callback must not block; nothing is called after stopWatching().
    virtual void setReadersChanged(std::function<void()> changed) = 0;
    virtual void stopWatching() = 0;
};

// The one place the camera's frames fan out to its outputs.
class FrameOutputs {
public:
    void add(std::shared_ptr<FrameOutput> output) { outputs_.push_back(std::move(output)); }
    void remove(const FrameOutput& output) {
        std::erase_if(outputs_, [&output](const auto& known) { return known.get() == &output; });
    }
    // Hands the frame to every output that has readers.
    void deliver(const OutputFrame& frame) const {
        for (const auto& output : outputs_) {
            if (output->isReading()) output->deliver(frame);
        }
    }
    bool anyReading() const {
        for (const auto& output : outputs_) {
            if (output->isReading()) return true;
        }
        return false;
    }

private:
    std::vector<std::shared_ptr<FrameOutput>> outputs_;
};

} // namespace lumeport
