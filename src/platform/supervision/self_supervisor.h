#pragma once

#include "common/exit_status.h"

#include <chrono>
#include <string>

namespace lumeport {

// A program that nothing else brings back supervises itself: the launched
// process stays behind as the supervisor and runs the program in a child,
// which it starts again after kExitStatusRestart or a crash (any signal it
// did not forward), waiting longer after each quick failure. SIGTERM,
// SIGINT and SIGHUP are forwarded to the child and end the supervision; any
// other exit status of the child is the supervisor's own. The child gets
// SIGTERM when the supervisor dies.
//
// The environment variable LUMEPORT_SUPERVISOR says who supervises: the
// systemd units set "systemd", the supervisor sets "self" for its child,
// and "none" turns supervision off (a developer's run, a test that wants
// the bare process).
struct SelfSupervisionOptions {
    // For the supervisor's messages on standard error.
    std::string name;
    std::chrono::milliseconds firstDelay{250};
    std::chrono::milliseconds longestDelay{8000};
    // A child that ran this long was healthy: the next delay is the first again.
    std::chrono::milliseconds healthyRun{10000};
};

// Call first thing in main, before any thread is started. Returns in the
// process that is to run the program (the child, or the process itself
// when another supervisor watches it or none is wanted); in the supervisor
// it never returns.
void superviseSelf(const SelfSupervisionOptions& options);

// What the supervisor does after the child ended; pure, for the tests.
struct SupervisionDecision {
    bool restart = false;
    int exitStatus = 0;   // the supervisor's own status when it stops
    int raiseSignal = 0;  // or the signal it ends itself with
};
SupervisionDecision decideAfterChildEnded(int waitStatus, bool stopRequested);

// The wait before the next start: the first delay after a healthy run,
// twice the previous one (at most the longest) after a quick failure.
std::chrono::milliseconds nextRestartDelay(std::chrono::milliseconds previous, std::chrono::milliseconds ranFor,
                                           const SelfSupervisionOptions& options);

} // namespace lumeport
