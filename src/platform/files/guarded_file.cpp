#include "platform/files/guarded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace lumeport {

namespace {

constexpr int kNeverFollowOrWait = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// What a file that is not a regular file is, for a message.
const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISREG(mode)) return "a file";
    return "something else";
}

std::string notRegularText(const std::filesystem::path& path, mode_t mode) {
    if (S_ISLNK(mode)) return path.string() + " is a symbolic link, refused";
    return path.string() + " is not a regular file (" + kindOf(mode) + "), refused";
}

std::string sizeText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

void say(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
}

// True when the descriptor is a regular file; *problem otherwise.
bool isRegular(int fd, const std::filesystem::path& path, std::string* problem) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        say(problem, "cannot examine " + path.string() + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        say(problem, notRegularText(path, info.st_mode));
        return false;
    }
    return true;
}

// The descriptor when it is a regular file; else it is closed, *problem
// says why and -1 comes back with EINVAL. Checked after the open too, as
// the file may have been replaced between the look and the open.
int keptIfRegular(int fd, const std::filesystem::path& path, std::string* problem) {
    if (isRegular(fd, path, problem)) return fd;
    ::close(fd);
    errno = EINVAL;
    return -1;
}

bool writeAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::string describeOpenRefusal(const std::filesystem::path& path, int error) {
    if (error == ELOOP) return path.string() + " is a symbolic link, refused";
    if (error == EISDIR) return notRegularText(path, S_IFDIR);
    return "cannot open " + path.string() + ": " + std::strerror(error);
}

int openGuardedFile(const std::filesystem::path& path, int accessFlags, std::string* problem) {
    // Looked at first, so that a device is not even opened.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT) say(problem, "cannot examine " + path.string() + ": " + std::strerror(error));
        errno = error;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        say(problem, notRegularText(path, info.st_mode));
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path.c_str(), accessFlags | kNeverFollowOrWait);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT) say(problem, describeOpenRefusal(path, error));
        errno = error;
        return -1;
    }
    return keptIfRegular(fd, path, problem);
}

int openGuardedLockFile(const std::filesystem::path& path, std::string* problem) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        say(problem, notRegularText(path, info.st_mode));
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kNeverFollowOrWait, 0600);
    if (fd < 0) {
        const int error = errno;
        say(problem, error == ELOOP || error == EISDIR
                         ? describeOpenRefusal(path, error)
                         : "cannot create " + path.string() + ": " + std::strerror(error));
        errno = error;
        return -1;
    }
    return keptIfRegular(fd, path, problem);
}

GuardedRead readGuardedFile(const std::filesystem::path& path, std::size_t maximumSize) {
    GuardedRead result;
    const auto refuse = [&result](std::string problem) {
        result.outcome = GuardedRead::Outcome::refused;
        result.text.clear();
        result.problem = std::move(problem);
        return result;
    };
    std::string problem;
    const int fd = openGuardedFile(path, O_RDONLY, &problem);
    if (fd < 0) {
        if (errno == ENOENT) return result;
        return refuse(problem);
    }
    const std::string tooLarge = path.string() + " is larger than " + sizeText(maximumSize) + ", refused";
    struct stat info {};
    if (::fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > maximumSize) {
        ::close(fd);
        return refuse(tooLarge);
    }
    // The size may still grow while it is read: reading stops one byte past
    // the bound.
    result.text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == result.text.size()) result.text.resize(std::min(filled + 4096, maximumSize + 1));
        if (filled == result.text.size()) break;
        const ssize_t length = ::read(fd, result.text.data() + filled, result.text.size() - filled);
        if (length < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return refuse("cannot read " + path.string() + ": " + std::strerror(error));
        }
        if (length == 0) break;
        filled += static_cast<std::size_t>(length);
    }
    ::close(fd);
    if (filled > maximumSize) return refuse(tooLarge);
    result.text.resize(filled);
    result.outcome = GuardedRead::Outcome::read;
    return result;
}

bool writeGuardedFileAtomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                std::string_view text, std::string* problem, ExistingTarget existing) {
    mode_t mode = 0600;
    struct stat info {};
    // A folder put in place as a link would take the file elsewhere.
    if (auto refused = guardedFolderRefusal(target.parent_path())) {
        say(problem, *refused);
        return false;
    }
    if (existing == ExistingTarget::kept && ::lstat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            say(problem, notRegularText(target, info.st_mode));
            return false;
        }
        // Root may write anything: the owner's permission bit says what the
        // user meant, whoever writes.
        if ((info.st_mode & S_IWUSR) == 0) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            say(problem, target.string() + " is read-only (mode " + octal + "), refused");
            return false;
        }
        mode = info.st_mode & 07777;
    }
    // Whatever is left under the temporary name (a crashed write, a link, a
    // named pipe, an empty folder) is removed, and the file is created anew.
    if (::unlink(temporary.c_str()) != 0 && errno == EISDIR) ::rmdir(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNeverFollowOrWait, mode);
    if (fd < 0) {
        say(problem, "cannot create " + temporary.string() + ": " + std::strerror(errno));
        return false;
    }
    // The mode the file had, whatever the umask.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        say(problem, "cannot write " + target.string() + ": " + std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

std::optional<std::string> guardedFolderRefusal(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) return folder.string() + " is a symbolic link, refused";
    if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a folder (" + kindOf(info.st_mode) + "), refused";
    return std::nullopt;
}

} // namespace lumeport
