#pragma once

#include <string>

namespace lumeport {

// The executable of a running process, read from /proc/PID/exe; "unknown"
// when the process is gone, not ours to inspect, or pid is not positive.
// A replaced executable reads with its " (deleted)" suffix, so it never
// matches the path it once had.
std::string procProcessPath(int processIdentifier);

} // namespace lumeport
