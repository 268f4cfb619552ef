#include "platform/extension_host/systemd_user_service_runner.h"

#include "common/log.h"

#include <cstdlib>
#include <fstream>
#include <thread>

namespace lumeport {

SystemdUserServiceRunner::SystemdUserServiceRunner(std::shared_ptr<CommandRunner> commands,
                                                   std::filesystem::path unitFolder,
                                                   std::chrono::milliseconds startGrace)
    : commands_(std::move(commands)), unitFolder_(std::move(unitFolder)), startGrace_(startGrace) {}

bool SystemdUserServiceRunner::userManagerAvailable(CommandRunner& commands) {
    return commands.run({"systemctl", "--user", "--quiet", "show-environment"}).succeeded();
}

std::filesystem::path SystemdUserServiceRunner::defaultUnitFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config && std::filesystem::path(config).is_absolute()) {
        return std::filesystem::path(config) / "systemd" / "user";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".config" / "systemd" / "user";
}

std::string SystemdUserServiceRunner::quoteForExec(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '%': quoted += "%%"; break;
        case '$': quoted += "$$"; break;
        default: quoted += c; break;
        }
    }
    return quoted + "\"";
}

std::string SystemdUserServiceRunner::unitText(const std::string& identifier, const std::filesystem::path& program) {
    return "# Written by Corvane Lumeport when it activated " + identifier + ".\n"
           "[Unit]\n"
           "Description=Lumeport Camera Extension\n"
           "After=pipewire.service\n"
           "Wants=pipewire.service\n"
           "\n"
           "[Service]\n"
           "Type=exec\n"
           "ExecStart=" + quoteForExec(program.string()) + "\n"
           "Restart=on-failure\n"
           "RestartSec=1\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

CommandResult SystemdUserServiceRunner::systemctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"systemctl", "--user"});
    auto result = commands_->run(arguments);
    if (!result.succeeded()) Log::error(arguments[2] + " failed: " + result.output);
    return result;
}

std::optional<std::string> SystemdUserServiceRunner::start(const std::string& identifier,
                                                           const std::filesystem::path& program,
                                                           InstalledCopyState& state) {
    (void)state;
    const std::string unit = unitName(identifier);
    std::error_code ec;
    std::filesystem::create_directories(unitFolder_, ec);
    const auto file = unitFolder_ / unit;
    {
        std::ofstream out(file, std::ios::trunc);
        out << unitText(identifier, program);
        out.flush();
        if (!out || ec) return "cannot write the service file " + file.string();
    }
    if (auto r = systemctl({"daemon-reload"}); !r.succeeded()) return "systemctl daemon-reload failed: " + r.output;
    if (auto r = systemctl({"enable", unit}); !r.succeeded()) return "cannot enable " + unit + ": " + r.output;
    // restart also starts a stopped unit, and picks up a replaced program.
    if (auto r = systemctl({"restart", unit}); !r.succeeded()) return "the service " + unit + " did not start: " + r.output;
    std::this_thread::sleep_for(startGrace_);
    if (!isRunning(identifier, state)) return "the service " + unit + " stopped right after it started";
    return std::nullopt;
}

void SystemdUserServiceRunner::stop(const std::string& identifier, InstalledCopyState& state) {
    (void)state;
    const std::string unit = unitName(identifier);
    systemctl({"disable", "--now", unit});
    std::error_code ec;
    std::filesystem::remove(unitFolder_ / unit, ec);
    systemctl({"daemon-reload"});
}

bool SystemdUserServiceRunner::isRunning(const std::string& identifier, const InstalledCopyState& state) {
    (void)state;
    return commands_->run({"systemctl", "--user", "--quiet", "is-active", unitName(identifier)}).succeeded();
}

} // namespace lumeport
