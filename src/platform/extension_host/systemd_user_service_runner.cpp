/*
 * Runs an installed extension as a unit of the user's systemd manager by writing a unit file and
 * driving systemctl through the CommandRunner. Starting writes the file, reloads, enables and
 * restarts the unit; stopping disables it, removes the file and reloads; restarting leaves the
 * file as the last start wrote it. The unit is found by the identifier alone, so the same
 * identifier must be passed to each of these calls. InstalledCopyState is left untouched, and
 * whether the unit runs is asked of systemd each time. Starting and restarting return nullopt on
 * success and a message otherwise.
 */
#include "platform/extension_host/systemd_user_service_runner.h"

#include "common/log.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace lumeport {

SystemdUserServiceRunner::SystemdUserServiceRunner(std::shared_ptr<CommandRunner> commands,
                                                   std::filesystem::path unitFolder, std::string unitTemplate,
                                                   std::chrono::milliseconds startGrace)
    : commands_(std::move(commands)),
      unitFolder_(std::move(unitFolder)),
      unitTemplate_(std::move(unitTemplate)),
      startGrace_(startGrace) {}

// Printing the environment needs a reply from the manager and changes nothing, so the exit status
// alone tells whether it can be reached.
bool SystemdUserServiceRunner::userManagerAvailable(CommandRunner& commands) {
    return commands.run({"systemctl", "--user", "--quiet", "show-environment"}).succeeded();
}

std::filesystem::path SystemdUserServiceRunner::defaultUnitFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The XDG base directory rules have a relative value ignored; an empty one counts as unset.
    // Both fall through to HOME.
    if (config && *config && std::filesystem::path(config).is_absolute()) {
        return std::filesystem::path(config) / "systemd" / "user";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".config" / "systemd" / "user";
}

// Wraps the path in double quotes so that spaces do not split it: /opt/my app/50% becomes "/opt/my
// app/50%%".
std::string SystemdUserServiceRunner::quoteForExec(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            // systemd expands % specifiers in unit files, so a literal percent sign is doubled.
            case '%': quoted += "%%"; break;
            case '$': quoted += "$$"; break;
            case '\n': quoted += "\\n"; break;
            default: quoted += c; break;
        }
    }
    return quoted + "\"";
}

std::optional<std::string> SystemdUserServiceRunner::unitTemplateOf(const Bundle& application) {
    const auto file = application.pathForResource(kUnitTemplateResource, kUnitTemplateType);
    if (!file) return std::nullopt;
    std::ifstream in(*file);
    std::stringstream text;
    text << in.rdbuf();
    // Reading through rdbuf() bypasses the state of in, so this catches a file that could not be
    // opened. An empty file gives an empty text, not nullopt.
    if (!in && !in.eof()) return std::nullopt;
    return text.str();
}

std::string SystemdUserServiceRunner::unitText(const std::string& unitTemplate, const std::string& identifier,
                                               const std::filesystem::path& program) {
    const std::pair<std::string_view, std::string> fields[] = {
        {"@EXTENSION_IDENTIFIER@", identifier},
        {"@EXTENSION_EXEC@", quoteForExec(program.string())},
    };
    std::string text;
    // A single pass over the template: inserted values are not scanned again, so a field name
    // inside the identifier stays as it is.
    for (std::size_t at = 0; at < unitTemplate.size();) {
        bool replaced = false;
        for (const auto& [field, value] : fields) {
            if (unitTemplate.compare(at, field.size(), field) == 0) {
                text += value;
                at += field.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) text += unitTemplate[at++];
    }
    return text;
}

// Logs a failure here, so callers that ignore the result still leave a trace. The arguments must
// not be empty: after the insertion, arguments[2] is the systemctl verb.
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
        // The inner scope closes the file before daemon-reload has systemd read it; the flush
        // brings out write errors before the stream is checked.
        std::ofstream out(file, std::ios::trunc);
        out << unitText(unitTemplate_, identifier, program);
        out.flush();
        if (!out || ec) return "cannot write the service file " + file.string();
    }
    if (auto r = systemctl({"daemon-reload"}); !r.succeeded()) return "systemctl daemon-reload failed: " + r.output;
    if (auto r = systemctl({"enable", unit}); !r.succeeded()) return "cannot enable " + unit + ": " + r.output;
    // restart also starts a stopped unit, and picks up a replaced program.
    if (auto r = systemctl({"restart", unit}); !r.succeeded())
        return "the service " + unit + " did not start: " + r.output;
    // systemctl may succeed although the program exits moments later. The wait, which blocks the
    // caller, lets such an early exit show in isRunning.
    std::this_thread::sleep_for(startGrace_);
    if (!isRunning(identifier, state)) return "the service " + unit + " stopped right after it started";
    return std::nullopt;
}

// Each step runs whatever became of the one before, and the caller is told of no failure.
// Disabling comes first, while the unit file still exists; the last reload makes systemd notice
// its removal.
void SystemdUserServiceRunner::stop(const std::string& identifier, InstalledCopyState& state) {
    (void)state;
    const std::string unit = unitName(identifier);
    systemctl({"disable", "--now", unit});
    std::error_code ec;
    std::filesystem::remove(unitFolder_ / unit, ec);
    systemctl({"daemon-reload"});
}

std::optional<std::string> SystemdUserServiceRunner::restart(const std::string& identifier,
                                                             const std::filesystem::path& program,
                                                             InstalledCopyState& state) {
    (void)program;
    const std::string unit = unitName(identifier);
    // A stopped or stuck process sits out the SIGTERM of a plain restart
    // until the unit's stop time-out: it is killed first. The kill fails
    // harmlessly when nothing runs.
    systemctl({"kill", "--signal=SIGKILL", unit});
    if (auto r = systemctl({"restart", unit}); !r.succeeded())
        return "the service " + unit + " did not start again: " + r.output;
    std::this_thread::sleep_for(startGrace_);
    if (!isRunning(identifier, state)) return "the service " + unit + " stopped right after it started again";
    return std::nullopt;
}

// Calls the runner directly because a failing exit status is an ordinary answer here, which
// systemctl() would log as an error.
bool SystemdUserServiceRunner::isRunning(const std::string& identifier, const InstalledCopyState& state) {
    (void)state;
    return commands_->run({"systemctl", "--user", "--quiet", "is-active", unitName(identifier)}).succeeded();
}

} // namespace lumeport
