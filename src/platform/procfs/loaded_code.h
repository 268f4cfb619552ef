#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// Whether a running process runs only code from trusted folders, read from
// /proc as the same user: its dynamic loader was not pointed elsewhere
// (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH name only files or folders inside
// the trusted folders) and every file it maps executable, other than its
// own executable, lies inside them. A deleted file's " (deleted)" mark is
// taken off before the comparison; every path is compared resolved.
//
// Why the process is refused; nothing when it is not. A process whose
// environment or maps cannot be read is refused too.
std::optional<std::string> foreignCodeIn(int processIdentifier, const std::vector<std::filesystem::path>& trustedFolders,
                                         const std::filesystem::path& procRoot = "/proc");

// The folders the system's libraries are installed in (/lib, /usr/lib and
// their 32- and 64-bit variants, /usr/local/lib), resolved. The sanitizer
// and loader runtimes live there too.
std::vector<std::filesystem::path> systemLibraryFolders();

} // namespace lumeport
