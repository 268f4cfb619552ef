#include "platform/settings/json_file_settings_storage.h"

#include "common/log.h"
#include "platform/settings/inotify_file_watch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumeport {

namespace {

std::string describeErrno() { return std::strerror(errno); }

bool writeAll(int fd, const std::string& text) {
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

int lockExclusive(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result < 0 && errno == EINTR);
    return result;
}

class LockRelease {
public:
    explicit LockRelease(int fd) : fd_(fd) {}
    ~LockRelease() { ::flock(fd_, LOCK_UN); }
    LockRelease(const LockRelease&) = delete;
    LockRelease& operator=(const LockRelease&) = delete;

private:
    int fd_;
};

// Opens an existing file for reading without following a symbolic link or
// waiting for a writer of a named pipe; -1 with errno otherwise (ELOOP for a
// link, EINVAL for something that is not a regular file).
int openRegularFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::string refusalText(const std::filesystem::path& path, int error) {
    if (error == ELOOP) return path.string() + " is a symbolic link; the shared settings are not followed through it";
    if (error == EINVAL) return path.string() + " is not a regular file; the shared settings cannot be kept in it";
    return "cannot read " + path.string() + ": " + std::strerror(error);
}

bool isSymbolicLink(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

std::optional<std::string> JsonFileSettingsStorage::refusal(const std::filesystem::path& folder) {
    return refusal(folder, FileNames{});
}

std::optional<std::string> JsonFileSettingsStorage::refusal(const std::filesystem::path& folder,
                                                            const FileNames& files) {
    if (isSymbolicLink(folder))
        return folder.string() + " is a symbolic link; the shared settings are not followed through it";
    const std::filesystem::path path = folder / files.data;
    const int fd = openRegularFile(path);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno == ENOENT) return std::nullopt;
    return refusalText(path, errno);
}

JsonFileSettingsStorage::FileNames JsonFileSettingsStorage::FileNames::forDocument(const std::string& name) {
    return FileNames{name, "." + name + ".tmp", "." + name + ".lock"};
}

std::shared_ptr<JsonFileSettingsStorage> JsonFileSettingsStorage::open(const std::filesystem::path& folder) {
    return open(folder, FileNames{});
}

std::shared_ptr<JsonFileSettingsStorage> JsonFileSettingsStorage::open(const std::filesystem::path& folder,
                                                                       FileNames files) {
    if (isSymbolicLink(folder)) {
        Log::error(folder.string() + " is a symbolic link; the shared settings are not followed through it");
        return nullptr;
    }
    std::error_code error;
    const bool created = std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        Log::error("cannot create the shared settings folder " + folder.string() + ": " +
                   (error ? error.message() : std::string("not a folder")));
        return nullptr;
    }
    if (created) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);

    const std::filesystem::path lockPath = folder / files.lock;
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (lockFd < 0) {
        Log::error("cannot open the shared settings lock " + lockPath.string() + ": " + describeErrno());
        return nullptr;
    }
    struct stat lockInfo {};
    if (::fstat(lockFd, &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode)) {
        Log::error("the shared settings lock " + lockPath.string() + " is not a regular file");
        ::close(lockFd);
        return nullptr;
    }
    return std::shared_ptr<JsonFileSettingsStorage>(new JsonFileSettingsStorage(folder, std::move(files), lockFd));
}

JsonFileSettingsStorage::JsonFileSettingsStorage(std::filesystem::path folder, FileNames files, int lockFd)
    : folder_(std::move(folder)), files_(std::move(files)), lockFd_(lockFd) {}

JsonFileSettingsStorage::~JsonFileSettingsStorage() { ::close(lockFd_); }

std::optional<std::string> JsonFileSettingsStorage::read() { return readContents().text; }

JsonFileSettingsStorage::Contents JsonFileSettingsStorage::readContents() {
    const std::filesystem::path path = filePath();
    const int fd = openRegularFile(path);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        Log::error(refusalText(path, errno));
        return {std::nullopt, true};
    }
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) > kMaximumFileSize) {
        Log::error(path.string() + " is too large to be the shared settings");
        ::close(fd);
        return {text};
    }
    char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) continue;
            Log::error("cannot read " + path.string() + ": " + describeErrno());
            text.clear();
            break;
        }
        if (length == 0) break;
        text.append(buffer, static_cast<std::size_t>(length));
        if (text.size() > kMaximumFileSize) {
            Log::error(path.string() + " is too large to be the shared settings");
            text.clear();
            break;
        }
    }
    ::close(fd);
    return {text};
}

bool JsonFileSettingsStorage::update(const Transform& transform) {
    std::lock_guard guard(updateMutex_);
    if (lockExclusive(lockFd_) < 0) {
        Log::error("cannot lock the shared settings: " + describeErrno());
        return false;
    }
    LockRelease release(lockFd_);
    // Re-read under the lock: another process may have written since this
    // one last looked.
    Contents current = readContents();
    if (current.refused) return false;
    return writeAtomically(transform(current.text));
}

bool JsonFileSettingsStorage::writeAtomically(const std::string& text) {
    const std::filesystem::path temporary = folder_ / files_.temporary;
    const std::filesystem::path target = filePath();
    // The temporary name is this writer's while it holds the lock: whatever
    // is left there (a crashed write, a link, a pipe) is removed, and the
    // file is created anew.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Log::error("cannot create " + temporary.string() + ": " + describeErrno());
        return false;
    }
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        Log::error("cannot write " + target.string() + ": " + describeErrno());
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

std::unique_ptr<SettingsStorageWatch> JsonFileSettingsStorage::watch(std::function<void()> onChange) {
    return InotifyFileWatch::start(folder_, files_.data, std::move(onChange));
}

} // namespace lumeport
