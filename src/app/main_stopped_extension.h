#pragma once

#include <vector>

namespace lumeport {

// The processes of this user that serve the installed camera extension
// (they run its program and are no supervisor of another) and are stopped
// by a signal: they deliver no frames, and a SIGTERM waits too, until they
// are continued. Found in /proc, whether the background application runs
// or not.
std::vector<int> stoppedExtensionProcesses();

} // namespace lumeport
