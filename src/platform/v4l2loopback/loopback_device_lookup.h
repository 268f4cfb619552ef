#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumeport {

// The node of the video4linux device whose card name is cardName: the
// first <sysRoot>/class/video4linux/videoN whose "name" file holds the
// name (the kernel ends it with a newline), as <devRoot>/videoN. Several
// matches give the lowest N. Nothing when no device has that name.
std::optional<std::filesystem::path> findLoopbackDevice(std::string_view cardName,
                                                        const std::filesystem::path& sysRoot = "/sys",
                                                        const std::filesystem::path& devRoot = "/dev");

} // namespace lumeport
