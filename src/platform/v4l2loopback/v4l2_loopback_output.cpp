/*
 * Joins the host's frame feed to the V4L2 writer and reports who reads the device. The watch hands
 * pids to readersFound(), which rebuilds the reader list and sets an atomic flag; deliver() tests
 * that flag first, so frames without a reader cost no conversion. mutex_ guards what the threads
 * share, but the host's callback and the watch's stop run with it released, since either may need
 * a thread that wants the lock.
 */
#include "platform/v4l2loopback/v4l2_loopback_output.h"

#include "common/log.h"
#include "platform/v4l2loopback/loopback_device_lookup.h"

#include <algorithm>
#include <fstream>

namespace lumeport {

namespace {

// A process may end before its comm file is read; the line then stays empty and the reader is
// listed as "unknown".
std::string programName(int pid, const std::filesystem::path& procRoot) {
    std::ifstream file(procRoot / std::to_string(pid) / "comm");
    std::string name;
    std::getline(file, name);
    return name.empty() ? "unknown" : name;
}

} // namespace

V4l2LoopbackOutput::V4l2LoopbackOutput(std::shared_ptr<V4l2LoopbackWriter> writer, std::filesystem::path node,
                                       std::filesystem::path procRoot)
    : writer_(std::move(writer)), node_(std::move(node)), procRoot_(std::move(procRoot)) {
    pacer_.setRate(kV4l2FramesPerSecond);
}

// The watch's callback holds a bare this, so the watch must be stopped before the members go.
V4l2LoopbackOutput::~V4l2LoopbackOutput() { stopWatching(); }

std::string V4l2LoopbackOutput::name() const { return "V4L2 " + node_.string(); }

void V4l2LoopbackOutput::deliver(const OutputFrame& frame) {
    // The order matters: the pacer is asked only about frames that arrive while someone reads.
    if (!isReading() || !pacer_.admit(frame.presentationTimeNanos)) return;
    const V4l2OutputFormat& format = writer_->format();
    switch (writer_->writeFrame(frame.at({format.width, format.height}), frame.presentationTimeNanos)) {
        case V4l2WriteResult::Queued: ++written_; return;
        case V4l2WriteResult::Dropped: ++dropped_; return;
        case V4l2WriteResult::Failed:
            // Once per distinct failure: a vanished device fails every frame.
            if (writer_->error() != lastWriteError_) {
                lastWriteError_ = writer_->error();
                Log::error(lastWriteError_);
                // Only error_ needs the lock, because lastError() may read it from another thread.
                std::lock_guard lock(mutex_);
                error_ = lastWriteError_;
            }
            return;
    }
}

std::vector<ExtensionClient> V4l2LoopbackOutput::readers() const {
    std::lock_guard lock(mutex_);
    return readers_;
}

std::string V4l2LoopbackOutput::lastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void V4l2LoopbackOutput::setReadersChanged(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
    // A later call only replaces the callback; the running watch picks it up with its next report.
    if (watch_) return;
    V4l2ReaderWatch::Options options;
    options.node = node_;
    options.procRoot = procRoot_;
    if (writer_->readerEventsSubscribed()) {
        options.eventDescriptor = writer_->eventDescriptor();
        // The weak reference keeps the watch from holding the writer alive.
        options.takeEvents = [weak = std::weak_ptr<V4l2LoopbackWriter>(writer_)] {
            // Holds the writer for the length of this call. The result is true only if at least
            // one reader count was taken, and a count of zero is enough.
            const std::shared_ptr<V4l2LoopbackWriter> writer = weak.lock();
            return writer && writer->takeReaderCount().has_value();
        };
    }
    std::string error;
    // Started with mutex_ held: a report arriving early on the watch's thread waits in
    // readersFound() until watch_ is set, where it would otherwise be discarded as coming after a
    // stop.
    watch_ = V4l2ReaderWatch::start(std::move(options), [this](const std::vector<int>& pids) { readersFound(pids); },
                                    error);
    if (!watch_) {
        error_ = error;
        Log::error(error);
    }
}

void V4l2LoopbackOutput::stopWatching() {
    std::unique_ptr<V4l2ReaderWatch> watch;
    {
        std::lock_guard lock(mutex_);
        // Emptying watch_ under the lock makes a late readersFound() return early, so it cannot
        // refill the list cleared below. A second stop finds nothing to do.
        watch = std::move(watch_);
        changed_ = nullptr;
        readers_.clear();
        reading_.store(false, std::memory_order_release);
    }
    // Outside the lock: the watch's last call may be waiting for it.
    if (watch) watch->stop();
}

void V4l2LoopbackOutput::readersFound(const std::vector<int>& pids) {
    std::function<void()> changed;
    {
        std::lock_guard lock(mutex_);
        if (!watch_) return;
        std::vector<ExtensionClient> next;
        for (int pid : pids) {
            const std::uint64_t id = v4l2ReaderClientID(pid);
            // A reader already listed keeps its entry, so its name stays the same and comm is read
            // only when a pid first appears. Pids missing from the new list drop out.
            auto known = std::find_if(readers_.begin(), readers_.end(),
                                      [id](const ExtensionClient& client) { return client.clientID == id; });
            next.push_back(known != readers_.end()
                               ? *known
                               : ExtensionClient{id, pid,
                                                 "V4L2 reader " + std::to_string(pid) + " (" +
                                                     programName(pid, procRoot_) + ")"});
        }
        readers_ = std::move(next);
        reading_.store(!readers_.empty(), std::memory_order_release);
        changed = changed_;
    }
    // Called on a copy, outside the lock, so that the callback can call readers(), which takes the
    // same mutex.
    if (changed) changed();
}

V4l2OutputOpening openV4l2LoopbackOutput(std::string_view cardName, const std::filesystem::path& sysRoot,
                                         const std::filesystem::path& devRoot) {
    const std::optional<std::filesystem::path> node = findLoopbackDevice(cardName, sysRoot, devRoot);
    if (!node) return {nullptr, "no V4L2 loopback device named \"" + std::string(cardName) + "\""};
    // The writer compares the card name again on the opened node, as the device may have changed
    // since the lookup.
    V4l2WriterOpening opening = V4l2LoopbackWriter::open(*node, cardName);
    if (!opening.writer) return {nullptr, opening.error};
    return {std::make_shared<V4l2LoopbackOutput>(opening.writer, *node), {}};
}

} // namespace lumeport
