/*
 * Runs the program in a forked child and starts it again from the parent for as long as its ending
 * asks for that. The parent blocks the watched signals before the first fork and then takes them
 * synchronously, so one that arrives between two waits stays pending. Each round forks, waits,
 * decides from the wait status, and then either ends the parent the way the child ended or sleeps
 * and goes round again. The delay and the stop flag are locals of that loop, handed to the
 * helpers.
 */
#include "platform/supervision/self_supervisor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumeport {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kSupervisorVariable = "LUMEPORT_SUPERVISOR";

bool isStopSignal(int signal) { return signal == SIGTERM || signal == SIGINT || signal == SIGHUP; }

sigset_t watchedSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGCHLD);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

std::string describe(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return std::string("signal ") + ::strsignal(WTERMSIG(waitStatus));
    return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
}

// Ends the supervisor the way the decision says, so that its launcher sees the child's signal or
// status. The flush is needed because _exit skips the stdio buffers.
[[noreturn]] void endSupervisor(const SupervisionDecision& decision, const sigset_t& previousMask) {
    std::fflush(nullptr);
    if (decision.raiseSignal != 0) {
        ::signal(decision.raiseSignal, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        // The earlier mask may itself block this signal, and a blocked signal would stay pending
        // instead of ending the process.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, decision.raiseSignal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(decision.raiseSignal);
    }
    // Reached for a plain exit status, or when the raised signal did not end the process.
    _exit(decision.exitStatus);
}

// Waits for the child to end, forwarding stop signals to it.
int waitForChild(pid_t child, const sigset_t& watched, bool& stopRequested) {
    for (;;) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&watched, &info);
        // Interrupted by some other signal: wait again.
        if (signal < 0) continue;
        if (isStopSignal(signal)) {
            stopRequested = true;
            ::kill(child, signal);
            // The child may take its time to stop, so the loop goes on until it has really ended.
            continue;
        }
        int status = 0;
        // SIGCHLD also comes when a child is merely stopped, so WNOHANG asks whether it has ended;
        // 0 sends the loop back to waiting.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) return status;
    }
}

// Sleeps for delay; false when a stop signal came meanwhile.
bool waitBeforeRestart(milliseconds delay, const sigset_t& watched) {
    // A fixed deadline keeps the total wait the same however often a signal cuts one sigtimedwait
    // short.
    const auto deadline = Clock::now() + delay;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0) return true;
        // 1500 ms left becomes 1 s and 500000000 ns.
        timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        siginfo_t info{};
        const int signal = ::sigtimedwait(&watched, &info, &timeout);
        if (signal < 0 && errno == EAGAIN) return true;
        if (signal > 0 && isStopSignal(signal)) return false;
        // Reaps anything else that ended (nothing should).
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

} // namespace

SupervisionDecision decideAfterChildEnded(int waitStatus, bool stopRequested) {
    SupervisionDecision decision;
    if (WIFSIGNALED(waitStatus)) {
        if (stopRequested) {
            // Repeats the signal that ended the child, which need not be the one forwarded. The
            // status is the shell's form of the same: SIGTERM, 15, gives 143.
            decision.raiseSignal = WTERMSIG(waitStatus);
            decision.exitStatus = 128 + WTERMSIG(waitStatus);
        } else {
            decision.restart = true;  // a crash or a kill it did not ask for
        }
        return decision;
    }
    decision.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 1;
    // A stop request outranks the restart status: the supervisor then ends with that status
    // instead of starting the child again.
    decision.restart = !stopRequested && decision.exitStatus == kExitStatusRestart;
    return decision;
}

// previous is 0 before the first restart. With the default options quick failures wait 250, 500,
// 1000, 2000, 4000 and then 8000 ms each time; a run of 10 s brings back 250.
milliseconds nextRestartDelay(milliseconds previous, milliseconds ranFor, const SelfSupervisionOptions& options) {
    if (previous.count() <= 0 || ranFor >= options.healthyRun) return options.firstDelay;
    return std::min(previous * 2, options.longestDelay);
}

void superviseSelf(const SelfSupervisionOptions& options) {
    // An empty value counts as unset. The variable is set before the fork, so programs launched by
    // the child inherit it and a nested call returns here.
    if (const char* supervisor = std::getenv(kSupervisorVariable); supervisor && *supervisor) return;
    ::setenv(kSupervisorVariable, "self", 1);

    // Blocked before the fork, so that the SIGCHLD of a child that ends at once waits for
    // sigwaitinfo.
    const sigset_t watched = watchedSignals();
    sigset_t previousMask;
    ::sigprocmask(SIG_BLOCK, &watched, &previousMask);
    const pid_t supervisor = ::getpid();
    milliseconds delay{0};
    bool stopRequested = false;
    bool startedOnce = false;

    for (;;) {
        const auto started = Clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            // The program: it ends when the supervisor does.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // A supervisor that died before prctl took effect sends no death signal; the changed
            // parent process ID shows that case.
            if (::getppid() != supervisor) _exit(kExitStatusStop);
            ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
            return;
        }
        if (child < 0) {
            std::fprintf(stderr, "%s: cannot start the program: %s\n", options.name.c_str(), std::strerror(errno));
            if (!startedOnce) {
                // Better unsupervised than not at all.
                ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
                return;
            }
        }
        // From here on a failed fork is retried after the delay instead of giving up supervision.
        startedOnce = true;

        int waitStatus = 0;
        if (child > 0) {
            waitStatus = waitForChild(child, watched, stopRequested);
            const auto decision = decideAfterChildEnded(waitStatus, stopRequested);
            if (!decision.restart) endSupervisor(decision, previousMask);
        } else {
            // Exit codes sit in bits 8 to 15 of a wait status, so the failed fork reads as a child
            // that asked for a restart.
            waitStatus = kExitStatusRestart << 8;
        }
        const auto ranFor = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        delay = nextRestartDelay(delay, ranFor, options);
        std::fprintf(stderr, "%s: ended with %s; starting it again in %lld ms\n", options.name.c_str(),
                     describe(waitStatus).c_str(), static_cast<long long>(delay.count()));
        std::fflush(stderr);
        // No child is running during this wait, so a stop signal has nobody to be forwarded to and
        // ends the supervisor directly.
        if (!waitBeforeRestart(delay, watched)) endSupervisor(SupervisionDecision{false, kExitStatusStop, 0}, previousMask);
    }
}

} // namespace lumeport
