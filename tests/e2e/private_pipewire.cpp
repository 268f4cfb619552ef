/*
 * Runs a pipewire and a wireplumber daemon in a runtime folder of their own and points this
 * process's environment there. The environment is set first, because the daemons and the pw-cli
 * probes inherit it. WirePlumber is a client of PipeWire, so it is launched only once PipeWire
 * answers. A start that fails midway leaves what is already running to stop() or the destructor,
 * and the environment stays changed after either.
 */
#include "e2e/private_pipewire.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace lumeport::e2e {

namespace {

using namespace std::chrono_literals;

// Repeats the command until it exits with 0. The deadline is checked only after a failed run, so
// the command runs at least once, and one that blocks can outlast the timeout.
bool waitForCommand(const char* command, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::system(command) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

} // namespace

PrivatePipeWire::PrivatePipeWire(std::filesystem::path folder)
    : folder_(std::move(folder)), runtime_(folder_ / "pipewire-runtime") {}

PrivatePipeWire::~PrivatePipeWire() { stop(); }

std::string PrivatePipeWire::start() {
    std::error_code error;
    std::filesystem::create_directories(runtime_ / "state", error);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all, error);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (runtime_ / "state").c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    ::unsetenv("PIPEWIRE_CORE");

    // Counts the starts to name the logs, so that a restart writes pipewire-2.log and leaves
    // pipewire-1.log as it was.
    ++starts_;
    SpawnedProcess::Options options;
    options.standardError = folder_ / ("pipewire-" + std::to_string(starts_) + ".log");
    pipewire_ = SpawnedProcess::start({"pipewire"}, options);
    if (!pipewire_) return "pipewire could not be started";
    if (!waitForCommand("pw-cli info 0 >/dev/null 2>&1", 10s)) return "the private PipeWire did not answer";
    options.standardError = folder_ / ("wireplumber-" + std::to_string(starts_) + ".log");
    // With the configuration of the session the tests run in: it loads the
    // virtual camera's policy script.
    if (const char* config = std::getenv("LUMEPORT_WIREPLUMBER_CONFIG_HOME")) {
        options.environment.push_back(std::string("XDG_CONFIG_HOME=") + config);
    }
    wireplumber_ = SpawnedProcess::start({"wireplumber"}, options);
    if (!wireplumber_) return "wireplumber could not be started";
    // WirePlumber serves once it has exported its default metadata.
    if (!waitForCommand("pw-cli ls Metadata 2>/dev/null | grep -q 'metadata.name = \"default\"'", 10s))
        return "the private WirePlumber did not start serving";
    return {};
}

void PrivatePipeWire::stop() {
    if (wireplumber_) wireplumber_->stop(SIGTERM, 5s);
    if (pipewire_) pipewire_->stop(SIGTERM, 5s);
    // Emptied so that a further stop(), such as the destructor's, has nothing left to signal.
    wireplumber_.reset();
    pipewire_.reset();
}

std::string PrivatePipeWire::restart() {
    stop();
    return start();
}

} // namespace lumeport::e2e
