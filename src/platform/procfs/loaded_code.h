#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// Whether a running process runs only code from trusted folders, read from
// /proc as the same user: its dynamic loader was not pointed elsewhere
// (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH name only files or folders inside
// the trusted folders) and every file it maps executable is its own
// executable (by device and inode) or lies inside them. The device and
// inode the maps give must be those of the file this process finds at
// that path: a name that reads as trusted in another view of the file
// system (a mount namespace of its own) is not enough. A file removed since
// it was mapped counts by its former name when it was on the file system of
// the folder it was in. Every path is compared resolved.
//
// Why the process is refused; nothing when it is not. A process whose
// environment or maps cannot be read is refused too.
std::optional<std::string> foreignCodeIn(int processIdentifier,
                                         const std::vector<std::filesystem::path>& trustedFolders,
                                         const std::filesystem::path& procRoot = "/proc");

// The folders the system's libraries are installed in (/lib, /usr/lib and
// their 32- and 64-bit variants, /usr/local/lib), resolved. The sanitizer
// and loader runtimes live there too.
std::vector<std::filesystem::path> systemLibraryFolders();

} // namespace lumeport
