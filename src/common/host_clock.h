#pragma once

#include <cstdint>

namespace lumeport {

// Host time in nanoseconds on CLOCK_MONOTONIC; presentation times of frames
// and all timer deadlines use this clock.
std::int64_t hostTimeNanos();

} // namespace lumeport
