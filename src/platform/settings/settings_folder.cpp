/*
 * Works out where an application group's settings live, trusting the environment first and the
 * password database second. The one-argument overload gathers the inputs and hands them to the
 * three-argument one, which decides from its arguments alone. Neither creates the folder or checks
 * that it exists.
 */
#include "platform/settings/settings_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lumeport {

namespace {

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The group becomes a single path component, so "a/b", ".." and an embedded NUL are turned down.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::string> homeFromPasswordDatabase() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry yields 0 with a null result, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    if (!isAbsolute(result->pw_dir)) return std::nullopt;
    // Copied because pw_dir points into buffer, which ends with this function.
    return std::string(result->pw_dir);
}

} // namespace

std::optional<std::filesystem::path> appGroupSettingsFolder(std::string_view group, const char* xdgConfigHome,
                                                            const char* home) {
    if (!isPlainName(group)) return std::nullopt;
    if (isAbsolute(xdgConfigHome)) return std::filesystem::path(xdgConfigHome) / group;
    if (isAbsolute(home)) return std::filesystem::path(home) / ".config" / group;
    return std::nullopt;
}

std::optional<std::filesystem::path> appGroupSettingsFolder(std::string_view group) {
    const char* home = std::getenv("HOME");
    // Owns the text that home may point into until the call below has returned.
    std::optional<std::string> passwordHome;
    if (!isAbsolute(home)) {
        passwordHome = homeFromPasswordDatabase();
        if (passwordHome) home = passwordHome->c_str();
    }
    return appGroupSettingsFolder(group, std::getenv("XDG_CONFIG_HOME"), home);
}

} // namespace lumeport
