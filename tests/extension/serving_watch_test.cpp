/*
 * Checks a watch that reports an output as stalled when it should be sending but has been silent
 * too long. Each case replays a history one second at a time with made-up time points, so nothing
 * sleeps. Within a step, frameSent comes before the stalled check, and the watch carries its state
 * from one step to the next.
 */
#include "platform/pipewire/extension/serving_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumeport {
namespace {

using namespace std::chrono_literals;

// One output's history, second by second: at each step a frame may go out,
// then the output is checked with whether it should be sending.
struct Step {
    // A frame can go out even when none is expected; stalled is the answer the watch must give at
    // this step.
    bool frame;
    bool expected;
    bool stalled;
};

TEST(ServingWatchTest, StallsOnlyAfterTheAllowedSilenceWhileSendingIsExpected) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"frames keep coming", {{true, true, false}, {true, true, false}, {true, true, false}, {true, true, false}}},
        {"a new client is given the whole silence",
         {{false, true, false}, {false, true, false}, {false, true, false}, {false, true, true}}},
        {"silence after the last frame",
         {{true, true, false}, {false, true, false}, {false, true, false}, {false, true, true}}},
        {"frames before the client came do not count for it",
         {{true, false, false}, {false, false, false}, {false, true, false}, {false, true, false},
          {false, true, false}, {false, true, true}}},
        {"nobody to serve: never stalled", {{false, false, false}, {false, false, false}, {false, false, false},
                                             {false, false, false}, {false, false, false}}},
        {"a client that leaves and comes again starts afresh",
         {{false, true, false}, {false, true, false}, {false, false, false}, {false, true, false},
          {false, true, false}, {false, true, false}, {false, true, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With 2.5 s allowed and steps of 1 s, silence that starts at step 0 is accepted at 1 s
        // and 2 s and reported at 3 s.
        ServingWatch watch(2500ms);
        // Starting an hour after the clock's zero means that a time left unset would look like an
        // hour of silence and fail at once.
        auto now = ServingWatch::Clock::time_point{} + 1h;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.frame) watch.frameSent(now);
            // In the last case the client returns at step 3, so the silence counts from there and
            // is reported at step 6, not earlier.
            EXPECT_EQ(watch.stalled(step.expected, now), step.stalled) << "at step " << i;
            now += 1s;
        }
    }
}

} // namespace
} // namespace lumeport
