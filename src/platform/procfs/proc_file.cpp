/*
 * Reads a file in pieces until end of file, because proc files usually report a size of 0 and
 * cannot be measured beforehand.
 */
#include "platform/procfs/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumeport {

std::optional<std::string> readProcFile(const std::filesystem::path& path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // Too much text gives nothing rather than a truncated part; exactly limit bytes still
        // pass.
        if (length <= 0 || text.size() + static_cast<std::size_t>(length) > limit) {
            ::close(fd);
            if (length == 0)
                return text;
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(length));
    }
}

} // namespace lumeport
