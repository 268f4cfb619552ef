#pragma once

// Administrator rights for the uninstaller's scripts. A class of class-level
// operations with no state of its own: the caller holds the authorization,
// passes it to every operation and releases it at the end. Failures are
// written with SystemLog, so they are reported in every build.

#include "uninstaller/privilege_backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumeport {

// The caller's authorization; empty when none is held. A command started
// with it holds its own reference until the command has ended, so releasing
// the caller's copy never cuts a running command short.
using AuthorizationRef = std::shared_ptr<PrivilegedSession>;

class LPAuthorization {
public:
    LPAuthorization() = delete;

    // The mechanism that grants the rights; main() installs the real one,
    // tests a fake. Without one, createAuthorization fails.
    static void setBackend(std::shared_ptr<PrivilegeBackend> backend);

    // Obtains administrator rights into `auth` (the system may ask the user).
    static bool createAuthorization(AuthorizationRef& auth);
    // Releases `auth`; releasing an empty one does nothing.
    static void freeAuthorization(AuthorizationRef& auth);
    // Runs `command` with `args` as its argument vector and waits for it.
    // True when it was started and waited for; its exit code is stored in
    // `ret` (a command ended by a signal stores 128 + the signal number).
    static bool executeCommandWithPrivileges(const AuthorizationRef& auth, const std::string& command,
                                             const std::vector<std::string>& args, std::int32_t& ret);
    // Runs the script at `path` with /bin/sh; true when it exited with 0.
    static bool executeScriptWithPrivileges(const AuthorizationRef& auth, const std::string& path);
};

} // namespace lumeport
