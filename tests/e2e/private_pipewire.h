#pragma once

#include "e2e/spawned_process.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumeport::e2e {

// PipeWire and WirePlumber of this test alone, in a runtime folder of their
// own, so that a test may stop and restart them without touching anyone
// else's session. start() points this process's environment (and so every
// child started afterwards) at it.
class PrivatePipeWire {
public:
    explicit PrivatePipeWire(std::filesystem::path folder);
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    // Starts both daemons and waits until the session manager serves.
    // Empty on success, else what went wrong.
    std::string start();
    // Stops both daemons (SIGTERM), WirePlumber first.
    void stop();
    // stop(), then start() in the same runtime folder.
    std::string restart();

private:
    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::optional<SpawnedProcess> pipewire_;
    std::optional<SpawnedProcess> wireplumber_;
    int starts_ = 0;
};

} // namespace lumeport::e2e
