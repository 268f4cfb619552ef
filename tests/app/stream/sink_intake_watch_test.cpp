#include "app/sink_intake_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace lumeport {
namespace {

using namespace std::chrono_literals;
using Clock = SinkIntakeWatch::Clock;

// A watch on a clock of its own: each step moves the clock, shows the
// watch what the feed saw then, and records the reading and whether a
// restart fell due.
class IntakeTimeline {
public:
    enum class Seen { nothing, frameTaken, queueFull, stopped, running };

    IntakeTimeline() { watch.feedingStarted(now); }

    // One second on, with what was seen in it.
    void second(Seen seen) {
        now += 1s;
        switch (seen) {
            case Seen::nothing: break;
            case Seen::frameTaken: watch.frameTaken(); break;
            case Seen::queueFull: watch.queueFull(now); break;
            case Seen::stopped: watch.extensionStopped(now); break;
            case Seen::running: watch.extensionRunning(); break;
        }
        const auto reading = watch.reading();
        stalledAt.push_back(reading.stalled);
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(reading.notTakenFor).count());
        restarts.push_back(watch.restartDue());
    }
    void repeat(int count, Seen seen) {
        for (int i = 0; i < count; ++i) second(seen);
    }
    // The seconds (1 = the first step) at which a restart fell due.
    std::vector<int> restartSeconds() const {
        std::vector<int> at;
        for (std::size_t i = 0; i < restarts.size(); ++i)
            if (restarts[i]) at.push_back(static_cast<int>(i) + 1);
        return at;
    }

    Clock::time_point now{};
    SinkIntakeWatch watch;
    std::vector<bool> stalledAt;
    std::vector<long> seconds;
    std::vector<bool> restarts;
};

using Seen = IntakeTimeline::Seen;

// A stopped process: not taking frames from 3 s, restarted at 10 s and
// once per further 10 s while it stays so.
TEST(SinkIntakeWatchTest, AStoppedExtensionStallsAfterThreeSecondsAndIsRestartedEveryTen) {
    IntakeTimeline timeline;
    timeline.second(Seen::frameTaken);
    timeline.repeat(25, Seen::stopped);
    // The first sight starts the stall: 2 s later it is 2 s long.
    EXPECT_EQ(timeline.seconds[1], 0);
    EXPECT_FALSE(timeline.stalledAt[3]);
    EXPECT_TRUE(timeline.stalledAt[4]);
    EXPECT_EQ(timeline.seconds[4], 3);
    EXPECT_EQ(timeline.restartSeconds(), (std::vector<int>{12, 22}));
}

TEST(SinkIntakeWatchTest, ARunningProcessOrATakenFrameEndsTheStallAndOnlyAStopIsRestarted) {
    IntakeTimeline stopped;
    stopped.repeat(12, Seen::stopped);
    stopped.second(Seen::running);
    EXPECT_FALSE(stopped.stalledAt.back());
    EXPECT_EQ(stopped.seconds.back(), 0);
    stopped.repeat(12, Seen::stopped);
    EXPECT_EQ(stopped.restartSeconds(), (std::vector<int>{11, 24}));

    // The queue counts as full from the start until the link runs; a new
    // extension would not mend a link that does not run: no restart.
    IntakeTimeline full;
    full.repeat(4, Seen::queueFull);
    EXPECT_TRUE(full.stalledAt.back()) << "a link that never ran";
    full.repeat(20, Seen::queueFull);
    EXPECT_FALSE(full.watch.reading().stopped);
    EXPECT_TRUE(full.restartSeconds().empty());
    full.second(Seen::frameTaken);
    EXPECT_FALSE(full.stalledAt.back());
    EXPECT_EQ(full.seconds.back(), 0);
}

// A feed that did not look for a while (its tick was held up) blames that
// time on nobody; once the feed stopped its queue counts for nothing, but a
// stopped process still does (a client that comes to it gets nothing).
TEST(SinkIntakeWatchTest, TimeNotLookedAndTimeNotFeedingCountForNothing) {
    IntakeTimeline gap;
    gap.second(Seen::frameTaken);
    gap.second(Seen::queueFull);
    gap.repeat(5, Seen::nothing);
    gap.second(Seen::queueFull);
    EXPECT_EQ(gap.seconds.back(), 0) << "the full queue of before the gap does not count";
    gap.second(Seen::queueFull);
    EXPECT_EQ(gap.seconds.back(), 1);

    IntakeTimeline notFeeding;
    notFeeding.watch.feedingStopped();
    notFeeding.repeat(15, Seen::queueFull);
    EXPECT_EQ(notFeeding.seconds.back(), 0);
    EXPECT_TRUE(notFeeding.restartSeconds().empty());
    notFeeding.repeat(11, Seen::stopped);
    EXPECT_EQ(notFeeding.restartSeconds(), std::vector<int>{26});
}

} // namespace
} // namespace lumeport
