#include "platform/session/status_file.h"

#include "platform/procfs/process_path.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace lumeport {

bool writeFileAtomically(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = write(descriptor, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) break;
        written += static_cast<std::size_t>(result);
    }
    const bool complete = written == text.size() && fsync(descriptor) == 0;
    close(descriptor);
    if (!complete || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<int> runningInstancePid(const std::filesystem::path& lockFile, const std::string& programName) {
    const auto text = readWholeFile(lockFile);
    if (!text) return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text->c_str(), &end, 10);
    if (end == text->c_str() || pid <= 0) return std::nullopt;
    // A running program whose file was replaced (a rebuild, an upgrade)
    // keeps its name.
    const auto executable = processExecutablePath(static_cast<int>(pid));
    if (!executable || executable->filename().string() != programName) return std::nullopt;
    return static_cast<int>(pid);
}

} // namespace lumeport
