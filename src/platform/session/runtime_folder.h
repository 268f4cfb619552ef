#pragma once

#include <filesystem>
#include <optional>

namespace lumeport {

// The session's runtime folder ($XDG_RUNTIME_DIR). Where it is not set, a
// folder of this user's own under the temporary folder stands in, created
// with mode 0700. nullopt when neither can be used.
std::optional<std::filesystem::path> sessionRuntimeFolder();

// The background application's folder inside the runtime folder (created
// with mode 0700): its instance lock and status file live there.
std::optional<std::filesystem::path> applicationRuntimeFolder();

} // namespace lumeport
