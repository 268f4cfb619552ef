#include "platform/procfs/device_holders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace lumeport {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// The decimal number a /proc entry is named by, or nothing.
std::optional<int> numberNamed(const char* name) {
    int value = 0;
    const char* end = name + std::strlen(name);
    const auto [rest, error] = std::from_chars(name, end, value);
    if (error != std::errc() || rest != end || name == end) return std::nullopt;
    return value;
}

// Whether a descriptor's target is the file node stands for.
bool sameFile(const struct stat& node, const struct stat& target) {
    const bool device = S_ISCHR(node.st_mode) || S_ISBLK(node.st_mode);
    if (device) return (target.st_mode & S_IFMT) == (node.st_mode & S_IFMT) && target.st_rdev == node.st_rdev;
    return target.st_dev == node.st_dev && target.st_ino == node.st_ino;
}

bool holds(const std::string& fdFolder, const struct stat& node) {
    const Directory descriptors(::opendir(fdFolder.c_str()));
    if (!descriptors) return false;
    while (const dirent* entry = ::readdir(descriptors.get())) {
        if (!numberNamed(entry->d_name)) continue;
        struct stat target {};
        // stat follows the link to the open file itself, which also works
        // for a file that was removed meanwhile.
        if (::stat((fdFolder + "/" + entry->d_name).c_str(), &target) == 0 && sameFile(node, target)) return true;
    }
    return false;
}

} // namespace

std::vector<int> processesHoldingOpen(const std::filesystem::path& node, const std::filesystem::path& procRoot) {
    std::vector<int> pids;
    struct stat wanted {};
    if (::stat(node.c_str(), &wanted) != 0) return pids;
    const Directory processes(::opendir(procRoot.c_str()));
    if (!processes) return pids;
    while (const dirent* entry = ::readdir(processes.get())) {
        const std::optional<int> pid = numberNamed(entry->d_name);
        if (!pid || *pid <= 0) continue;
        if (holds((procRoot / entry->d_name / "fd").string(), wanted)) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

} // namespace lumeport
