/*
 * Measures an output's silence from the later of its last frame and the first check expecting one.
 */
#include "platform/pipewire/extension/serving_watch.h"

#include <algorithm>

namespace lumeport {

bool ServingWatch::stalled(bool expected, Clock::time_point now) {
    if (!expected) {
        // The next expected check starts a fresh allowance.
        expectedSince_.reset();
        return false;
    }
    if (!expectedSince_) expectedSince_ = now;
    const Clock::time_point lastSign = lastFrame_ ? std::max(*expectedSince_, *lastFrame_) : *expectedSince_;
    return now - lastSign > allowedSilence_;
}

} // namespace lumeport
