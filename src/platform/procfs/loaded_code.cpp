#include "platform/procfs/loaded_code.h"

#include "platform/procfs/file_identity.h"
#include "platform/procfs/proc_file.h"
#include "platform/procfs/process_path.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

namespace lumeport {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";
constexpr const char* kLoaderVariables[] = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};

bool isInside(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders) {
    const std::filesystem::path resolved = resolvedExecutablePath(path);
    for (const auto& folder : folders) {
        if (std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end()).first == folder.end())
            return true;
    }
    return false;
}

// The entries of a loader variable: LD_PRELOAD and LD_AUDIT separate them
// by spaces or colons, LD_LIBRARY_PATH by colons or semicolons. An empty
// entry of LD_LIBRARY_PATH means the current folder.
std::vector<std::string> entriesOf(const std::string& variable, const std::string& value) {
    const std::string separators = variable == "LD_LIBRARY_PATH" ? ":;" : ": \t";
    std::vector<std::string> entries;
    std::string current;
    for (char c : value + separators[0]) {
        if (separators.find(c) == std::string::npos) {
            current += c;
            continue;
        }
        if (!current.empty() || variable == "LD_LIBRARY_PATH") entries.push_back(current.empty() ? "." : current);
        current.clear();
    }
    return entries;
}

} // namespace

std::vector<std::filesystem::path> systemLibraryFolders() {
    std::set<std::filesystem::path> folders;
    for (const char* folder : {"/lib", "/lib32", "/lib64", "/libx32", "/usr/lib", "/usr/lib32", "/usr/lib64",
                               "/usr/libx32", "/usr/local/lib"}) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) folders.insert(resolvedExecutablePath(folder));
    }
    return {folders.begin(), folders.end()};
}

std::optional<std::string> foreignCodeIn(int processIdentifier,
                                         const std::vector<std::filesystem::path>& trustedFolders,
                                         const std::filesystem::path& procRoot) {
    std::vector<std::filesystem::path> trusted;
    for (const auto& folder : trustedFolders) trusted.push_back(resolvedExecutablePath(folder));
    const std::filesystem::path process = procRoot / std::to_string(processIdentifier);

    const auto environment = readProcFile(process / "environ");
    if (!environment) return "its environment cannot be read";
    std::istringstream variables(*environment);
    std::string assignment;
    while (std::getline(variables, assignment, '\0')) {
        for (const char* name : kLoaderVariables) {
            const std::string prefix = std::string(name) + "=";
            if (assignment.rfind(prefix, 0) != 0) continue;
            for (const std::string& entry : entriesOf(name, assignment.substr(prefix.size()))) {
                // A bare library name is looked up in the loader's folders.
                if (entry.find('/') == std::string::npos && std::string(name) != "LD_LIBRARY_PATH") continue;
                if (entry.front() != '/' || !isInside(entry, trusted))
                    return std::string("it runs with ") + name + " naming " + entry;
            }
        }
    }

    const std::filesystem::path executable = process / "exe";
    const auto own = fileIdentity(executable);
    const auto maps = readProcFile(process / "maps");
    if (!own || !maps) return "its mapped files cannot be read";
    std::istringstream lines(*maps);
    std::string line;
    while (std::getline(lines, line)) {
        // address perms offset device inode path
        std::istringstream fields(line);
        std::string address, permissions, offset, device;
        std::uint64_t inode = 0;
        fields >> address >> permissions >> offset >> device >> inode;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (permissions.size() < 3 || permissions[2] != 'x' || path.empty() || path.front() != '/')
            continue; // not executable, anonymous, or a kernel area such as [vdso]
        unsigned int majorNumber = 0, minorNumber = 0;
        if (std::sscanf(device.c_str(), "%x:%x", &majorNumber, &minorNumber) != 2)
            return "its mapped files cannot be read";
        const FileIdentity mapped{majorNumber, minorNumber, inode};
        // Its own executable, recognised by the file, not by the name (where
        // the maps give another device than stat(), the inode still agrees).
        if (mapped == *own || (mapped.inode == own->inode && isMappedFile(mapped, executable))) continue;
        if (path.ends_with(kDeletedMark)) {
            // A library removed since it was loaded (a package upgrade): its
            // name is where it was, and it must have been on the file
            // system that folder is on.
            path.resize(path.size() - kDeletedMark.size());
            const auto folder = fileIdentity(std::filesystem::path(path).parent_path());
            if (isInside(path, trusted) && folder && folder->major == mapped.major && folder->minor == mapped.minor)
                continue;
            return "it runs code mapped from " + path + ", since removed";
        }
        if (!isInside(path, trusted)) return "it runs code mapped from " + path;
        // The name is inside a trusted folder; the file must be the one
        // found there by this process, not one another view of the file
        // system puts at that name.
        if (!isMappedFile(mapped, path))
            return "it runs code mapped from " + path + ", another file than the one there";
    }
    return std::nullopt;
}

} // namespace lumeport
