#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumeport {

// The session's runtime folder ($XDG_RUNTIME_DIR). Where it is not set, a
// folder of this user's own under the temporary folder stands in, created
// with mode 0700. nullopt when neither can be used, with *problem saying why.
std::optional<std::filesystem::path> sessionRuntimeFolder(std::string* problem = nullptr);

// The background application's folder inside the runtime folder (created
// with mode 0700): its instance lock and status file live there. nullopt
// when it cannot be used, with *problem saying why: it is a symbolic link,
// not a folder, another user's or open to others (all refused).
std::optional<std::filesystem::path> applicationRuntimeFolder(std::string* problem = nullptr);

} // namespace lumeport
