#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumeport {

// The folder holding the shared settings of an application group:
// $XDG_CONFIG_HOME/<group>, or <home>/.config/<group> when XDG_CONFIG_HOME
// is unset, empty or not absolute. nullopt when no home folder is known or
// the group is not a plain folder name.
std::optional<std::filesystem::path> appGroupSettingsFolder(std::string_view group, const char* xdgConfigHome,
                                                            const char* home);

// The same from this process's environment, falling back to the password
// database for the home folder.
std::optional<std::filesystem::path> appGroupSettingsFolder(std::string_view group);

} // namespace lumeport
