#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace lumeport {

// Whether the camera extension takes the frames fed into its sink. Two
// signs say it does not, each timed on its own, the longer one counting:
// - its serving process is found stopped by a signal: it runs nothing, and
//   its clients stay linked to nodes that deliver no frame (a client that
//   comes meanwhile is not even listed, so nothing is fed to it);
// - while the feed runs, its queue stays full: the link to the sink does
//   not run (refused, or an extension that froze while it was set up).
// A stopped process is what shows when the extension freezes while the
// frames flow: the feed's buffers still come back then (the output hands
// its buffer on and takes it back in each of its own cycles, whether the
// sink has read it or not). Only a stopped process is restarted: a link
// that does not run is not mended by a new extension (a refused link is
// refused again).
//
// A stall runs only while the feed looks: from the first time a sign was
// seen to the last time it still was. A sign not seen for longer than
// kLongestGap starts again when it is seen next, so a feed that did not
// look meanwhile (its tick was held up) blames nothing on the extension.
// Any thread.
class SinkIntakeWatch {
public:
    using Clock = std::chrono::steady_clock;
    // The signs are looked for at least once a second.
    static constexpr Clock::duration kLongestGap = std::chrono::seconds(2);

    struct Limits {
        // A stall this long: the extension is said not to take frames.
        Clock::duration stalledAfter = std::chrono::seconds(3);
        // Its process stopped this long: it is restarted, and again after
        // each further restartAfter while it stays so.
        Clock::duration restartAfter = std::chrono::seconds(10);
    };

    struct Reading {
        // The extension has taken no frame for at least stalledAfter.
        bool stalled = false;
        Clock::duration notTakenFor{0};
        // Its serving process is stopped (a restart mends that).
        bool stopped = false;
    };

    SinkIntakeWatch() = default;
    explicit SinkIntakeWatch(Limits limits) : limits_(limits) {}

    const Limits& limits() const { return limits_; }

    // The feed starts: nothing is held against the extension yet.
    void feedingStarted(Clock::time_point now);
    // The queue had room: the link took what was fed before.
    void frameTaken();
    // The queue was found full.
    void queueFull(Clock::time_point now);
    // The extension's serving process was found stopped, or not (or it
    // was not looked for); counted whether the feed runs or not.
    void extensionStopped(Clock::time_point now);
    void extensionRunning();
    // The feed stopped: its queue is not watched until it starts again.
    void feedingStopped();

    Reading reading() const;
    // True once the process has been stopped for restartAfter, and once
    // per further restartAfter: the moments to restart the extension.
    bool restartDue();

private:
    // A sign seen from `since` to `last`.
    struct Sign {
        std::optional<Clock::time_point> since;
        std::optional<Clock::time_point> last;
        void seen(Clock::time_point now);
        Clock::duration length() const { return since && last ? *last - *since : Clock::duration::zero(); }
    };
    Clock::duration notTakenFor() const;

    const Limits limits_;
    mutable std::mutex mutex_;
    bool feeding_ = false;
    Sign queueFull_;
    Sign stopped_;
    // How long the process had been stopped when a restart was last due.
    std::optional<Clock::duration> restartDueAt_;
};

} // namespace lumeport
