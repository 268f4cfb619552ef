/*
 * Identifies files by device and inode, and settles the cases where stat and the kernel's maps
 * disagree. isMappedFile compares the result of fstat first; only on a mismatch does it have
 * identityInOwnMaps map the file here and read back what the kernel prints for it. Those answers
 * are shared by all threads in a map under a mutex, keyed by the stat identity, so later checks of
 * the same file need no new mapping.
 */
#include "platform/procfs/file_identity.h"

#include "platform/procfs/proc_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

namespace lumeport {

namespace {

FileIdentity identityOf(const struct stat& status) {
    return {static_cast<std::uint32_t>(major(status.st_dev)), static_cast<std::uint32_t>(minor(status.st_dev)),
            static_cast<std::uint64_t>(status.st_ino)};
}

// Maps the open file once and reads this process's maps line of that
// mapping; absent when it cannot be mapped.
std::optional<FileIdentity> identityInOwnMaps(int fd) {
    // One byte is enough to get a line in the maps.
    void* address = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) return std::nullopt;
    std::optional<FileIdentity> found;
    if (const auto maps = readProcFile("/proc/self/maps")) {
        char start[32];
        // A mapping at 0x7f00 is found by the prefix "7f00-"; without the dash, a line starting
        // "7f001000-" would match too.
        std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
        std::istringstream lines(*maps);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind(start, 0) != 0) continue;
            std::istringstream fields(line);
            std::string range, permissions, offset, device;
            std::uint64_t inode = 0;
            fields >> range >> permissions >> offset >> device >> inode;
            unsigned int majorNumber = 0, minorNumber = 0;
            if (std::sscanf(device.c_str(), "%x:%x", &majorNumber, &minorNumber) == 2)
                found = FileIdentity{majorNumber, minorNumber, inode};
            break;
        }
    }
    ::munmap(address, 1);
    return found;
}

} // namespace

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return identityOf(status);
}

bool isMappedFile(const FileIdentity& mapped, const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open. The file type is tested
    // afterwards on the descriptor, so the file tested is the one that gets mapped.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status {};
    bool same = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (same && identityOf(status) != mapped) {
        // The kernel's maps line of a file is fixed by the file: found once
        // per file, by what stat() says of it.
        static std::mutex mutex;
        static std::map<FileIdentity, FileIdentity> mappedByStat;
        std::optional<FileIdentity> known;
        {
            std::lock_guard lock(mutex);
            if (auto entry = mappedByStat.find(identityOf(status)); entry != mappedByStat.end()) known = entry->second;
        }
        // Mapping happens outside the lock, so two threads may both do it; emplace then keeps the
        // first entry. A failure is not stored and is tried again next time.
        if (!known && (known = identityInOwnMaps(fd))) {
            std::lock_guard lock(mutex);
            mappedByStat.emplace(identityOf(status), *known);
        }
        // An empty optional never equals mapped, so a file that could not be mapped counts as
        // different.
        same = known == mapped;
    }
    ::close(fd);
    return same;
}

} // namespace lumeport
