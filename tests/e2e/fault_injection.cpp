/*
 * Breaks a running camera chain in a chosen way and measures how long it takes until a newly
 * opened video client shows moving pictures again. Faults are sent as signals to processes looked
 * up at that moment, or as a restart of the session, and failures travel back as text, with an
 * empty string for success. The caller takes the start time before injecting, then passes it to
 * the measurement, so that the injection itself counts. Nothing is cached between calls except a
 * counter that numbers the clients.
 */
#include "e2e/fault_injection.h"

#include "common/lp_const.h"
#include "e2e/pipewire_graph.h"
#include "platform/procfs/process_stat.h"

#include <algorithm>
#include <csignal>
#include <thread>

namespace lumeport::e2e {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The check on pid comes first because kill() gives 0 and negative values a wider meaning: 0
// signals the caller's own process group, -1 every process it may signal. A lookup that found
// nothing, such as -1 from cameraPublisher, therefore ends here as "no ... runs". Success means
// the signal was sent, not that the process is gone yet.
std::string sigkill(pid_t pid, const char* what) {
    if (pid <= 0) return std::string("no ") + what + " runs";
    if (::kill(pid, SIGKILL) != 0) return std::string("cannot kill the ") + what;
    return {};
}

} // namespace

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::killExtension: return "kill -9 of the extension";
        case Fault::killApplication: return "kill -9 of the application";
        case Fault::restartPipeWire: return "PipeWire + WirePlumber restart";
        case Fault::stopExtension: return "kill -STOP of the extension";
    }
    return "?";
}

pid_t cameraPublisher(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Asked before the deadline is checked, so even a timeout of zero makes one query.
        if (const auto pid = nodePublisher(std::string(kSourceNodeName))) return *pid;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(50ms);
    }
}

std::vector<pid_t> stoppedAmong(const std::vector<pid_t>& pids) {
    std::vector<pid_t> stopped;
    for (const pid_t pid : pids) {
        // A process whose stat cannot be read counts as not stopped.
        const auto stat = readProcessStat(pid);
        if (stat && stat->isStopped()) stopped.push_back(pid);
    }
    return stopped;
}

std::string stopExtension(const LumeportChain& chain) {
    const auto pids = chain.runningExtensions();
    if (pids.empty()) return "no extension runs";
    for (const pid_t pid : pids) {
        if (::kill(pid, SIGSTOP) != 0) return "cannot stop the extension's process " + std::to_string(pid);
    }
    // The signal is delivered asynchronously: wait until every one shows it.
    const auto deadline = Clock::now() + 2s;
    // Comparing sizes is enough because the result is a subset of pids. If one of three processes
    // exits meanwhile, the count stays at 2 and the wait ends in the timeout message.
    while (stoppedAmong(pids).size() < pids.size()) {
        if (Clock::now() >= deadline) return "the extension's processes did not stop";
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

std::string injectFault(Fault fault, LumeportChain& chain, PrivatePipeWire& session) {
    switch (fault) {
        case Fault::killExtension: return sigkill(cameraPublisher(), "extension");
        case Fault::killApplication: return sigkill(chain.applicationWorker(), "application");
        case Fault::restartPipeWire: return session.restart();
        case Fault::stopExtension: return stopExtension(chain);
    }
    return "unknown fault";
}

std::optional<std::chrono::milliseconds> timeToLiveFrames(LumeportChain& chain, Clock::time_point since,
                                                          std::chrono::milliseconds timeout, std::string& failure,
                                                          VideoClient** client, pid_t stalePublisher) {
    // Counted from since, not from this call: with a timeout of 60 s and a fault 2 s ago, 58 s
    // remain.
    const auto deadline = since + timeout;
    // Static, so client names keep counting up over successive calls instead of starting again at
    // 1.
    static int clients = 0;
    while (Clock::now() < deadline) {
        // A video application offers the camera once it is listed again.
        const auto publisher = nodePublisher(std::string(kSourceNodeName));
        // The graph may still list the killed or stopped process's node for a while, and a client
        // opened then would be aimed at the old publisher. The default of -1 equals no real pid,
        // so it rules nobody out.
        if (!publisher || *publisher == stalePublisher) {
            failure = "the virtual camera is not listed again";
            std::this_thread::sleep_for(20ms);
            continue;
        }
        VideoClient* candidate =
            chain.startClient("after-fault-" + std::to_string(++clients), std::string(kSourceNodeName));
        if (!candidate) {
            failure = "gst-launch-1.0 could not be started";
            return std::nullopt;
        }
        // A client that gets no live picture for a while is opened again.
        const auto left = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                   std::chrono::milliseconds(15s));
        // Gives up on a client that ended (it found no camera, or lost it).
        const auto ended = [candidate] {
            return candidate->process.isRunning() ? std::string() : std::string("the client ended");
        };
        // Live: a camera picture, then another one that differs from it (a
        // picture left over from before the fault does not count).
        ClientFrame first;
        // The wait is the smaller of the time left and 15 s: 15 s when 40 s remain, 4 s when 4 s
        // remain.
        auto seen = waitForFrame(candidate->frames, showsTestPattern, left, &first, ended);
        if (seen) {
            seen = waitForFrame(
                candidate->frames, [&](const ClientFrame& frame) { return differentLiveFrames(first, frame); }, 5s,
                nullptr, ended);
        }
        if (seen) {
            // The successful client keeps running even when the caller passed no pointer for it;
            // the failed ones are stopped below.
            if (client) *client = candidate;
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
        }
        failure = seen.message();
        chain.stopClient(*candidate);
        std::this_thread::sleep_for(100ms);
    }
    // Here failure holds the reason of the last attempt, or is unchanged if the deadline had
    // passed before the first.
    return std::nullopt;
}

} // namespace lumeport::e2e
