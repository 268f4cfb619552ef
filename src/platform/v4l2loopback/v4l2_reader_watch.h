#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumeport {

// Tells which other processes have a device node open: its readers, as
// v4l2loopback 0.12 gives its writer no count of them. The holders are
// read from /proc (processesHoldingOpen, this process left out) on a
// thread of its own: at once on every open or close of the node (inotify),
// on every reader-count event of the driver where it sends them, again
// shortly after each of those (a process's descriptor appears only after
// its open returned), and on a timer for what no notice announced (a
// process that inherited a reader's descriptor, a node of the same device
// elsewhere): once a second while someone reads, seldom while nobody does,
// as every open of the node is announced and a scan reads every process's
// descriptors.
//
// The thread sleeps in poll() between scans and ends through an eventfd.
class V4l2ReaderWatch {
public:
    struct Options {
        std::filesystem::path node;
        // The writer's descriptor that turns readable (POLLPRI) when the
        // driver sent an event, -1 for none; takeEvents then takes them and
        // answers whether one was there (false stops polling it).
        int eventDescriptor = -1;
        std::function<bool()> takeEvents;
        std::chrono::milliseconds rescanInterval{1000};
        // The rescan while nobody reads.
        std::chrono::milliseconds idleRescanInterval{10000};
        std::chrono::milliseconds settleDelay{50};
        std::filesystem::path procRoot = "/proc";
    };
    // Called on the watch's thread with the readers in the order they
    // came, each time that list changed (also for the first readers found).
    using Changed = std::function<void(const std::vector<int>& readers)>;

    // The running watch, or nullptr with error set.
    static std::unique_ptr<V4l2ReaderWatch> start(Options options, Changed changed, std::string& error);
    // Stops, as stop() does.
    ~V4l2ReaderWatch();
    V4l2ReaderWatch(const V4l2ReaderWatch&) = delete;
    V4l2ReaderWatch& operator=(const V4l2ReaderWatch&) = delete;

    // Ends the thread; once it returns, changed is not called again. From
    // inside changed it only asks the thread to end after that call.
    void stop();
    // The readers as last reported.
    std::vector<int> readers() const;

    struct State;

private:
    explicit V4l2ReaderWatch(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace lumeport
