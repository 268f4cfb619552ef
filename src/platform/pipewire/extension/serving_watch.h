#pragma once

// Whether one output of the camera still serves the clients linked to it:
// a client linked for longer than the allowed silence must have had a
// frame within it. Fed by the output's checks and frames; holds no
// PipeWire objects, so it is tested on its own.

#include <chrono>
#include <optional>

namespace lumeport {

class ServingWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit ServingWatch(Clock::duration allowedSilence) : allowedSilence_(allowedSilence) {}

    // A frame went out to the output's clients.
    void frameSent(Clock::time_point now) { lastFrame_ = now; }
    // Checks the output: expected says whether it should be sending now
    // (an authorized client is linked and the output streams). True once
    // it has been expected to send for longer than the allowed silence
    // without sending a frame in that time; the silence counts from the
    // first check that expected it, so a client that just came is given
    // the whole time.
    bool stalled(bool expected, Clock::time_point now);

private:
    Clock::duration allowedSilence_;
    std::optional<Clock::time_point> expectedSince_;
    std::optional<Clock::time_point> lastFrame_;
};

} // namespace lumeport
