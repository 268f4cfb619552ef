#include "platform/session/runtime_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeport {

namespace {

// A folder this user owns with mode 0700, created when missing.
bool isPrivateFolder(const std::filesystem::path& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

} // namespace

std::optional<std::filesystem::path> sessionRuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        return std::filesystem::path(runtime);
    }
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    auto folder = temporary / ("lumeport-runtime-" + std::to_string(getuid()));
    if (!isPrivateFolder(folder)) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> applicationRuntimeFolder() {
    const auto runtime = sessionRuntimeFolder();
    if (!runtime) return std::nullopt;
    auto folder = *runtime / "corvane-lumeport";
    if (!isPrivateFolder(folder)) return std::nullopt;
    return folder;
}

} // namespace lumeport
