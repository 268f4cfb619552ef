/*
 * Reads the monotonic clock as one 64-bit count: 2 s and 5 ns give 2'000'000'005.
 */
#include "common/host_clock.h"

#include <ctime>

namespace lumeport {

std::int64_t hostTimeNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace lumeport
