/*
 * Writes two kinds of lines to standard error: notices, which ignore the diagnostic switch, and
 * diagnostic lines, which doLog drops while the switch is off. The level methods differ only in
 * the type they pass to doLog, which has formatLine build the text. The switch is atomic and the
 * program name has its own mutex, so both can be changed while other threads log.
 */
#include "common/log.h"

#include "common/build_config.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace lumeport {

namespace {

// Initialised on the first call, when the environment is read; later changes to the environment
// have no effect, but setEnabled does.
std::atomic<bool>& diagnosticSwitch() {
    static std::atomic<bool> enabled{build::kLoggingEnabled || Log::environmentAsksForDiagnostics()};
    return enabled;
}

std::mutex programNameMutex;

// Callers must hold programNameMutex, since the returned reference gives direct access to the
// shared string.
std::string& programName() {
    static std::string name = program_invocation_short_name;
    return name;
}

} // namespace

void Log::notice(std::string_view message) {
    // The newline is added before writing so that the whole line goes out in a single fwrite and
    // lines of several threads do not mix.
    std::string line = noticeLine(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string Log::noticeLine(std::string_view message) {
    std::lock_guard lock(programNameMutex);
    std::string line = programName();
    // An empty program name drops the separator too, leaving the bare message.
    if (!line.empty()) line += ": ";
    line += message;
    return line;
}

void Log::setProgramName(std::string_view name) {
    std::lock_guard lock(programNameMutex);
    programName() = std::string(name);
}

void Log::error(std::string_view message, std::source_location where) { doLog(message, LogType::Error, where); }
void Log::info(std::string_view message, std::source_location where) { doLog(message, LogType::Info, where); }
void Log::debug(std::string_view message, std::source_location where) { doLog(message, LogType::Debug, where); }
void Log::fault(std::string_view message, std::source_location where) { doLog(message, LogType::Fault, where); }
void Log::defaultLevel(std::string_view message, std::source_location where) {
    doLog(message, LogType::Default, where);
}

std::string_view Log::levelText(LogType type) {
    switch (type) {
        case LogType::Info: return "INFO";
        case LogType::Debug: return "DEBUG";
        case LogType::Error: return "ERROR";
        case LogType::Fault: return "FAULT";
        default: return "DEFAULT";
    }
}

// Relaxed order is enough because the flag guards no other data; a thread may just see a change
// slightly late.
bool Log::isEnabled() { return diagnosticSwitch().load(std::memory_order_relaxed); }

void Log::setEnabled(bool enabled) { diagnosticSwitch().store(enabled, std::memory_order_relaxed); }

bool Log::environmentAsksForDiagnostics() {
    const char* value = std::getenv("LUMEPORT_LOG");
    if (!value) return false;
    const std::string level = value;
    // The match is exact and case-sensitive: "debug" turns diagnostics on, while "DEBUG" or "2"
    // does not.
    return level == "info" || level == "debug" || level == "1" || level == "on";
}

std::string Log::formatLine(LogType type, std::string_view message, const std::source_location& where) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[40];
    const std::size_t used = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Appends milliseconds right after the seconds, overwriting strftime's terminator: 7'000'000
    // ns becomes ".007".
    std::snprintf(stamp + used, sizeof stamp - used, ".%03ld", now.tv_nsec / 1000000);

    std::string line;
    line.reserve(message.size() + 96);
    line += stamp;
    line += ' ';
    line += levelText(type);
    line += ' ';
    line += where.function_name();
    line += ':';
    line += std::to_string(where.line());
    line += ' ';
    line += message;
    return line;
}

void Log::doLog(std::string_view message, LogType type, const std::source_location& where) {
    // Tested before formatting, so a disabled log costs no clock call or string building here.
    if (!isEnabled()) return;
    std::string line = formatLine(type, message, where);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void fatalError(std::string_view message, std::source_location where) {
    // The precision argument bounds the read, because a string_view need not end in a null
    // character.
    std::fprintf(stderr, "Fatal error: %.*s (%s:%u)\n", static_cast<int>(message.size()), message.data(),
                 where.function_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

} // namespace lumeport
