#pragma once

#include "extension/frame_output.h"
#include "extension/frame_pacer.h"
#include "platform/v4l2loopback/v4l2_loopback_writer.h"
#include "platform/v4l2loopback/v4l2_reader_watch.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

class V4l2LoopbackOutput;

struct V4l2OutputOpening {
    std::shared_ptr<V4l2LoopbackOutput> output;
    std::string error;
};

// The client ID of a V4L2 reader: its pid above the 32 bits PipeWire's
// client IDs use, so the two never collide.
inline constexpr std::uint64_t v4l2ReaderClientID(int pid) {
    return (std::uint64_t{1} << 40) | static_cast<std::uint32_t>(pid);
}

// The camera's output on a v4l2loopback device: the writer streams from
// the start (the device stays listed as a camera), frames are converted and
// queued only while some process reads the device, and those processes
// are the output's readers.
//
// Lifetime and threads: the watch starts with setReadersChanged() (the
// host sets it once, before anything reads), and changed is then called on
// the watch's own thread; stopWatching() waits for that thread, so nothing
// is called once it returned (it must not be called from inside changed).
// deliver() runs on the host's feeding thread; isReading() and readers()
// from any thread. Destroying the output stops the watch and the writer.
class V4l2LoopbackOutput final : public ReaderReportingOutput {
public:
    // The output on the writer; node is the device node the readers open
    // (the writer's own), procRoot is /proc outside tests.
    V4l2LoopbackOutput(std::shared_ptr<V4l2LoopbackWriter> writer, std::filesystem::path node,
                       std::filesystem::path procRoot = "/proc");
    ~V4l2LoopbackOutput() override;

    std::string name() const override;
    bool isReading() const override { return reading_.load(std::memory_order_acquire); }
    void deliver(const OutputFrame& frame) override;
    std::vector<ExtensionClient> readers() const override;
    void setReadersChanged(std::function<void()> changed) override;
    void stopWatching() override;

    const std::filesystem::path& node() const { return node_; }
    // Why the watch could not start, or the last write failed; empty when
    // neither happened.
    std::string lastError() const;
    // Frames queued and dropped (no free buffer) so far.
    std::uint64_t framesWritten() const { return written_.load(); }
    std::uint64_t framesDropped() const { return dropped_.load(); }

private:
    void readersFound(const std::vector<int>& pids);

    const std::shared_ptr<V4l2LoopbackWriter> writer_;
    // The device's rate, from the camera's pictures; the feeding thread's.
    FramePacer pacer_;
    const std::filesystem::path node_;
    const std::filesystem::path procRoot_;
    std::atomic<bool> reading_{false};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> dropped_{0};

    mutable std::mutex mutex_;
    std::vector<ExtensionClient> readers_;   // guarded by mutex_
    std::function<void()> changed_;          // guarded by mutex_
    std::unique_ptr<V4l2ReaderWatch> watch_; // guarded by mutex_
    std::string error_;                      // guarded by mutex_
    std::string lastWriteError_;             // the feeding thread's
};

// The output on the loopback device with the card name, found in sysRoot
// (/sys) and opened in devRoot (/dev); or why there is none ("no V4L2
// loopback device named ...", or the writer's refusal).
V4l2OutputOpening openV4l2LoopbackOutput(std::string_view cardName, const std::filesystem::path& sysRoot = "/sys",
                                         const std::filesystem::path& devRoot = "/dev");

} // namespace lumeport
