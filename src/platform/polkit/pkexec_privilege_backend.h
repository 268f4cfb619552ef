#pragma once

// Administrator rights through polkit: commands run as
// `pkexec COMMAND ARGS...`, each argument its own entry of the argument
// vector. The product's polkit policy names the uninstaller's two scripts
// so that the user is asked once per script and the answer is kept for a
// few minutes. A process that already runs as root runs commands directly.

#include "uninstaller/privilege_backend.h"

#include <functional>
#include <string>

namespace lumeport {

class PkexecPrivilegeBackend final : public PrivilegeBackend {
public:
    static constexpr const char* kDefaultPkexecPath = "/usr/bin/pkexec";

    // isRoot: whether this process already has administrator rights
    // (geteuid() == 0 unless given).
    explicit PkexecPrivilegeBackend(std::string pkexecPath = kDefaultPkexecPath,
                                    std::function<bool()> isRoot = nullptr);

    // Root: a session that runs commands directly. Otherwise a pkexec
    // session, or ENOENT when pkexec is not installed.
    SessionRequest createSession() override;

private:
    std::string pkexecPath_;
    std::function<bool()> isRoot_;
};

} // namespace lumeport
