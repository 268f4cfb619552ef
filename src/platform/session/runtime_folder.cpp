/*
 * Finds the folder for runtime files and checks those it makes itself. applicationRuntimeFolder
 * builds on sessionRuntimeFolder, and both pass their own folders through isPrivateFolder, which
 * creates first and examines afterwards. The first failure fills the caller's optional problem
 * text and ends the search.
 */
#include "platform/session/runtime_folder.h"

#include "platform/files/guarded_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeport {

namespace {

void say(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
}

// A folder this user owns with mode 0700, created when missing; a link, a
// file or another user's folder in its place is refused.
bool isPrivateFolder(const std::filesystem::path& folder, std::string* problem) {
    // An existing entry is no failure yet: it may be the folder of an earlier run, and the checks
    // below decide whether it can be used.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        say(problem, "cannot create " + folder.string() + ": " + std::strerror(errno));
        return false;
    }
    if (const auto refusal = guardedFolderRefusal(folder)) {
        say(problem, *refusal + " (remove it)");
        return false;
    }
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0) {
        say(problem, "cannot examine " + folder.string() + ": " + std::strerror(errno));
        return false;
    }
    if (status.st_uid != getuid()) {
        say(problem, folder.string() + " belongs to another user, refused (remove it)");
        return false;
    }
    // One group or other permission bit is enough to refuse: mode 0750 leaves 050 under the mask,
    // while 0700 leaves 0.
    if ((status.st_mode & 077) != 0) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        say(problem, folder.string() + " is open to other users (mode " + octal + "), refused (remove it)");
        return false;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> sessionRuntimeFolder(std::string* problem) {
    // An absolute path is taken as it stands, without the private-folder checks; an empty or
    // relative value counts as not set.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        return std::filesystem::path(runtime);
    }
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        say(problem, "XDG_RUNTIME_DIR is not set and there is no temporary folder");
        return std::nullopt;
    }
    // The user id keeps users who share the temporary folder apart: user 1000 gets
    // lumeport-runtime-1000.
    auto folder = temporary / ("lumeport-runtime-" + std::to_string(getuid()));
    if (!isPrivateFolder(folder, problem)) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> applicationRuntimeFolder(std::string* problem) {
    const auto runtime = sessionRuntimeFolder(problem);
    if (!runtime) return std::nullopt;
    auto folder = *runtime / "corvane-lumeport";
    if (!isPrivateFolder(folder, problem)) return std::nullopt;
    return folder;
}

} // namespace lumeport
