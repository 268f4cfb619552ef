#pragma once

#include <filesystem>
#include <optional>

namespace lumeport {

// The bundle folder of an application from the path of its executable: a
// bundle keeps its executable in <bundle>/bin/, so the bundle is the folder
// above that bin/. None when the executable is not directly inside a bin/
// folder.
std::optional<std::filesystem::path> applicationBundlePath(const std::filesystem::path& executablePath);

} // namespace lumeport
