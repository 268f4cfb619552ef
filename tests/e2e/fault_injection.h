#pragma once

#include "e2e/lumeport_chain.h"
#include "e2e/private_pipewire.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::e2e {

// The faults the chain must heal from by itself.
enum class Fault {
    killExtension,   // SIGKILL of the process that publishes the virtual camera
    killApplication, // SIGKILL of the background application's process
    restartPipeWire, // PipeWire and WirePlumber of the session stopped and started again
    stopExtension,   // SIGSTOP of every process of the extension (its supervisor too), as "kill -STOP" by name
};
const char* faultName(Fault fault);

// The process publishing the virtual camera's source node, asked again for
// up to timeout while pw-dump shows none (a busy machine); -1 when none does.
pid_t cameraPublisher(std::chrono::milliseconds timeout = std::chrono::seconds(3));

// Stops every process running the chain's installed extension (SIGSTOP)
// and waits until each shows it. Empty on success, else why not.
std::string stopExtension(const LumeportChain& chain);
// Of these processes, those stopped by a signal (state T in /proc/PID/stat).
std::vector<pid_t> stoppedAmong(const std::vector<pid_t>& pids);

// Injects fault into a supervised chain on session. Empty on success, else
// why it could not be injected.
std::string injectFault(Fault fault, LumeportChain& chain, PrivatePipeWire& session);

// After a fault: once the virtual camera is listed again (its source node
// published by a process other than stalePublisher, when that is given), opens
// video clients on it by its node name, one after another while a client
// cannot get through, until one receives live camera frames (two different
// camera pictures). The time from since to the second of them, or nullopt at
// timeout, with what the last client saw in failure. The client that got
// through is left running in client (when given).
std::optional<std::chrono::milliseconds> timeToLiveFrames(LumeportChain& chain,
                                                          std::chrono::steady_clock::time_point since,
                                                          std::chrono::milliseconds timeout, std::string& failure,
                                                          VideoClient** client = nullptr, pid_t stalePublisher = -1);

} // namespace lumeport::e2e
