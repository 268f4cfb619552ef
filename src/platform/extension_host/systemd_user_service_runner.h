#pragma once

#include "common/bundle.h"
#include "platform/extension_host/command_runner.h"
#include "platform/extension_host/extension_runner.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lumeport {

// Runs the extension as a service of the user's systemd manager: writes
// <identifier>.service into the user's unit folder from the unit template
// the application bundle ships (Restart=on-failure, so systemd brings it
// back when it fails), enables it for the session and starts it.
class SystemdUserServiceRunner final : public ExtensionRunner {
public:
    // unitFolder: where user units go ($XDG_CONFIG_HOME/systemd/user).
    // unitTemplate: the text of the unit template (see unitText).
    SystemdUserServiceRunner(std::shared_ptr<CommandRunner> commands, std::filesystem::path unitFolder,
                             std::string unitTemplate,
                             std::chrono::milliseconds startGrace = std::chrono::milliseconds(500));

    ExtensionRunMode mode() const override { return ExtensionRunMode::userService; }
    std::optional<std::string> start(const std::string& identifier, const std::filesystem::path& program,
                                     InstalledCopyState& state) override;
    void stop(const std::string& identifier, InstalledCopyState& state) override;
    // systemctl kill with SIGKILL (every process of the unit), then restart.
    std::optional<std::string> restart(const std::string& identifier, const std::filesystem::path& program,
                                       InstalledCopyState& state) override;
    bool isRunning(const std::string& identifier, const InstalledCopyState& state) override;
    bool needsSupervision() const override { return false; }

    // True when the user's systemd manager answers.
    static bool userManagerAvailable(CommandRunner& commands);
    // $XDG_CONFIG_HOME/systemd/user (XDG_CONFIG_HOME defaults to ~/.config).
    static std::filesystem::path defaultUnitFolder();

    static std::string unitName(const std::string& identifier) { return identifier + ".service"; }
    // The unit template among an application bundle's resources, and its text;
    // nullopt when the bundle holds none.
    static constexpr const char* kUnitTemplateResource = "lumeport-camera-extension.service";
    static constexpr const char* kUnitTemplateType = "in";
    static std::optional<std::string> unitTemplateOf(const Bundle& application);
    // The template with @EXTENSION_IDENTIFIER@ replaced by identifier and
    // @EXTENSION_EXEC@ by program as one word of a systemd command line.
    static std::string unitText(const std::string& unitTemplate, const std::string& identifier,
                                const std::filesystem::path& program);
    // A path as one word of a systemd command line.
    static std::string quoteForExec(const std::string& path);

private:
    CommandResult systemctl(std::vector<std::string> arguments);

    std::shared_ptr<CommandRunner> commands_;
    std::filesystem::path unitFolder_;
    std::string unitTemplate_;
    std::chrono::milliseconds startGrace_;
};

} // namespace lumeport
