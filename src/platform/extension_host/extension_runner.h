#pragma once

#include "app/lp_utility.h"
#include "platform/extension_host/installed_extensions.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumeport {

// Starts and stops the program of an installed extension copy.
class ExtensionRunner {
public:
    virtual ~ExtensionRunner() = default;

    virtual ExtensionRunMode mode() const = 0;
    // Starts program and waits until it has stayed up for a moment. Fills
    // what the runner needs to find it again into state. nullopt on
    // success, else what went wrong.
    virtual std::optional<std::string> start(const std::string& identifier, const std::filesystem::path& program,
                                             InstalledCopyState& state) = 0;
    // Stops it (if it runs) and forgets it; it will not come back by itself.
    virtual void stop(const std::string& identifier, InstalledCopyState& state) = 0;
    // Ends the program at once, however it is (stopped by a signal, stuck
    // in a loop: neither answers SIGTERM), and starts it again. nullopt
    // when it runs again, else what went wrong.
    virtual std::optional<std::string> restart(const std::string& identifier, const std::filesystem::path& program,
                                               InstalledCopyState& state) = 0;
    virtual bool isRunning(const std::string& identifier, const InstalledCopyState& state) = 0;
    // True when nothing else brings the program back after it ended, so
    // the host starts it again when it finds it not running.
    virtual bool needsSupervision() const = 0;
};

} // namespace lumeport
