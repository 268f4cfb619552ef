#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumeport {

// A file as the kernel identifies it: the device of its file system and its
// inode number. Two paths name the same file when these are equal.
struct FileIdentity {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The file a path reaches (symbolic links followed, /proc/PID/exe included)
// as stat() reports it; absent when it cannot be reached.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// Whether the file at path, as this process sees it, is the file a line of
// /proc/PID/maps names by mapped (its device and inode fields). Some file
// systems report another device in the maps than stat() does (btrfs
// subvolumes, overlays map the file beneath): the file is then mapped here
// once and the kernel's own line for that mapping is compared.
bool isMappedFile(const FileIdentity& mapped, const std::filesystem::path& path);

} // namespace lumeport
