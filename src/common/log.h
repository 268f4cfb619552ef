#pragma once

#include <source_location>
#include <string_view>

namespace lumeport {

enum class LogType { Default, Info, Debug, Error, Fault };

// Diagnostic log. Messages are written to standard error only when the
// build enables logging (CMake option LUMEPORT_LOGGING); otherwise every
// call returns at once. Callers still compose their messages.
class Log {
public:
    Log() = delete;

    static void error(std::string_view message, std::source_location where = std::source_location::current());
    static void info(std::string_view message, std::source_location where = std::source_location::current());
    static void debug(std::string_view message, std::source_location where = std::source_location::current());
    static void fault(std::string_view message, std::source_location where = std::source_location::current());
    static void defaultLevel(std::string_view message, std::source_location where = std::source_location::current());

    // "INFO", "DEBUG", "ERROR", "FAULT", anything else "DEFAULT".
    static std::string_view levelText(LogType type);

    // True when this build writes log lines.
    static bool isEnabled();

    // The line written for one message: time, level text, function:line, message.
    static std::string formatLine(LogType type, std::string_view message, const std::source_location& where);

private:
    static void doLog(std::string_view message, LogType type, const std::source_location& where);
};

// Ends the process with a message on standard error, whatever the logging
// switch says. Used for build defects the process cannot run without.
[[noreturn]] void fatalError(std::string_view message,
                             std::source_location where = std::source_location::current());

} // namespace lumeport
