#pragma once

#include <functional>

namespace lumeport {

// Routes SIGTERM, SIGINT and SIGHUP to onSignal on the calling thread's Qt
// event loop, so that a logout or a kill takes the program's own orderly
// termination path. The signal handler only writes the signal's number to a
// pipe the loop watches. Call once, from the main thread.
void routeTerminationSignalsToQtLoop(std::function<void(int signal)> onSignal);

} // namespace lumeport
