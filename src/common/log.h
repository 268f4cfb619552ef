#pragma once

#include <source_location>
#include <string_view>

namespace lumeport {

enum class LogType {
    Default,
    Info,
    Debug,
    Error,
    Fault
};

// Diagnostic log and messages for the user.
//
// Diagnostic lines (error, info, debug, fault, default) are written to
// standard error only while the diagnostic switch is on. It starts on when
// the build enables logging (CMake option LUMEPORT_LOGGING) or the
// environment says LUMEPORT_LOG=info (or debug); a program's --verbose
// turns it on at run time. While it is off every call returns at once;
// callers still compose their messages.
//
// notice() is for what a user needs to know or do (another instance runs,
// the camera is held, PipeWire is missing): always written, one line
// "PROGRAM: MESSAGE" on standard error, and so into the journal when the
// program runs under systemd.
class Log {
public:
    Log() = delete;

    static void notice(std::string_view message);

    static void error(std::string_view message, std::source_location where = std::source_location::current());
    static void info(std::string_view message, std::source_location where = std::source_location::current());
    static void debug(std::string_view message, std::source_location where = std::source_location::current());
    static void fault(std::string_view message, std::source_location where = std::source_location::current());
    static void defaultLevel(std::string_view message, std::source_location where = std::source_location::current());

    // "INFO", "DEBUG", "ERROR", "FAULT", anything else "DEFAULT".
    static std::string_view levelText(LogType type);

    // True while diagnostic lines are written.
    static bool isEnabled();
    static void setEnabled(bool enabled);
    // Whether the environment's LUMEPORT_LOG asks for diagnostic lines.
    static bool environmentAsksForDiagnostics();

    // The program name that starts each notice line; the executable's file
    // name until set.
    static void setProgramName(std::string_view name);
    static std::string noticeLine(std::string_view message);

    // The line written for one message: time, level text, function:line, message.
    static std::string formatLine(LogType type, std::string_view message, const std::source_location& where);

private:
    static void doLog(std::string_view message, LogType type, const std::source_location& where);
};

// Ends the process with a message on standard error, whatever the logging
// switch says. Used for build defects the process cannot run without.
[[noreturn]] void fatalError(std::string_view message, std::source_location where = std::source_location::current());

} // namespace lumeport
