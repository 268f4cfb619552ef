#pragma once

#include "platform/extension_host/command_runner.h"
#include "platform/extension_host/extension_runner.h"

#include <chrono>
#include <memory>

namespace lumeport {

// Runs the extension as a service of the user's systemd manager: writes
// <identifier>.service into the user's unit folder (Restart=on-failure, so
// systemd brings it back when it fails), enables it for the session and
// starts it.
class SystemdUserServiceRunner final : public ExtensionRunner {
public:
    // unitFolder: where user units go ($XDG_CONFIG_HOME/systemd/user).
    SystemdUserServiceRunner(std::shared_ptr<CommandRunner> commands, std::filesystem::path unitFolder,
                             std::chrono::milliseconds startGrace = std::chrono::milliseconds(500));

    ExtensionRunMode mode() const override { return ExtensionRunMode::userService; }
    std::optional<std::string> start(const std::string& identifier, const std::filesystem::path& program,
                                     InstalledCopyState& state) override;
    void stop(const std::string& identifier, InstalledCopyState& state) override;
    bool isRunning(const std::string& identifier, const InstalledCopyState& state) override;
    bool needsSupervision() const override { return false; }

    // True when the user's systemd manager answers.
    static bool userManagerAvailable(CommandRunner& commands);
    // $XDG_CONFIG_HOME/systemd/user (XDG_CONFIG_HOME defaults to ~/.config).
    static std::filesystem::path defaultUnitFolder();

    static std::string unitName(const std::string& identifier) { return identifier + ".service"; }
    static std::string unitText(const std::string& identifier, const std::filesystem::path& program);
    // A path as one word of a systemd command line.
    static std::string quoteForExec(const std::string& path);

private:
    CommandResult systemctl(std::vector<std::string> arguments);

    std::shared_ptr<CommandRunner> commands_;
    std::filesystem::path unitFolder_;
    std::chrono::milliseconds startGrace_;
};

} // namespace lumeport
