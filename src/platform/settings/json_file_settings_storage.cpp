/*
 * Keeps a settings document in a file that several processes may read and change. An update takes
 * the in-process mutex, makes sure the lock file at the path is the one held, takes the flock,
 * re-reads the data, passes it to the caller's transform and replaces the file. Reads take neither
 * lock. The lock's descriptor, device and inode change only under the mutex, or in open before the
 * new object is handed out.
 */
#include "platform/settings/json_file_settings_storage.h"

#include "common/log.h"
#include "platform/files/guarded_file.h"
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

// Waits as long as another holder keeps the lock. A signal that interrupts the wait restarts it,
// so a negative result is a real failure with errno set.
int lockExclusive(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Unlocks at the end of the scope, on an early return as well as after the write. The descriptor
// stays open for the next update.
class LockRelease {
public:
    explicit LockRelease(int fd) : fd_(fd) {}
    ~LockRelease() { ::flock(fd_, LOCK_UN); }
    LockRelease(const LockRelease&) = delete;
    LockRelease& operator=(const LockRelease&) = delete;

private:
    int fd_;
};

std::string followedText(const std::string& refusal) {
    return refusal + ": the shared settings are not followed through it";
}

} // namespace

std::optional<std::string> JsonFileSettingsStorage::refusal(const std::filesystem::path& folder) {
    return refusal(folder, FileNames{});
}

std::optional<std::string> JsonFileSettingsStorage::refusal(const std::filesystem::path& folder,
                                                            const FileNames& files) {
    if (auto refused = guardedFolderRefusal(folder)) return refused;
    const auto reading = readGuardedFile(folder / files.data, kMaximumFileSize);
    if (reading.outcome == GuardedRead::Outcome::refused) return reading.problem;
    return std::nullopt;
}

// For "notes.json" this gives "notes.json", ".notes.json.tmp" and ".notes.json.lock". Storages on
// the same data file exclude each other only when their lock names match too, and the default lock
// name does not follow this pattern.
JsonFileSettingsStorage::FileNames JsonFileSettingsStorage::FileNames::forDocument(const std::string& name) {
    return FileNames{name, "." + name + ".tmp", "." + name + ".lock"};
}

std::shared_ptr<JsonFileSettingsStorage> JsonFileSettingsStorage::open(const std::filesystem::path& folder) {
    return open(folder, FileNames{});
}

std::shared_ptr<JsonFileSettingsStorage> JsonFileSettingsStorage::open(const std::filesystem::path& folder,
                                                                       FileNames files, std::string* problem) {
    const auto fail = [problem](const std::string& text) -> std::shared_ptr<JsonFileSettingsStorage> {
        Log::error(text);
        if (problem) *problem = text;
        return nullptr;
    };
    // Checked before create_directories, which would accept a link to a folder as a folder that
    // already exists.
    if (auto refused = guardedFolderRefusal(folder)) return fail(*refused);
    std::error_code error;
    const bool created = std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        return fail("cannot create the shared settings folder " + folder.string() + ": " +
                    (error ? error.message() : std::string("not a folder")));
    }
    if (created) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    std::shared_ptr<JsonFileSettingsStorage> storage(new JsonFileSettingsStorage(folder, std::move(files)));
    std::string lockProblem;
    if (!storage->openLock(&lockProblem)) return fail("cannot open the shared settings lock: " + lockProblem);
    return storage;
}

bool JsonFileSettingsStorage::openLock(std::string* problem) {
    // The folder may have been removed and made anew since: the lock file
    // that other writers take is the one at the path now.
    struct stat atPath {};
    const std::filesystem::path lockPath = folder_ / files_.lock;
    // Device and inode together identify the file. A lock file made anew under the same name
    // differs here, and keeping the old descriptor would mean locking a file that other writers no
    // longer open.
    if (lockFd_ >= 0 && ::lstat(lockPath.c_str(), &atPath) == 0 && atPath.st_dev == lockDevice_ &&
        atPath.st_ino == lockInode_)
        return true;
    if (auto refused = guardedFolderRefusal(folder_)) {
        *problem = *refused;
        return false;
    }
    // Makes the last level only, so a missing parent fails here, whereas open creates the whole
    // chain.
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot create " + folder_.string() + ": " + describeErrno();
        return false;
    }
    const int fd = openGuardedLockFile(lockPath, problem);
    if (fd < 0) return false;
    struct stat opened {};
    ::fstat(fd, &opened);
    // The old descriptor is given up only once the new one is open, so a failure above leaves the
    // previous descriptor and identity in place.
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = fd;
    lockDevice_ = opened.st_dev;
    lockInode_ = opened.st_ino;
    return true;
}

JsonFileSettingsStorage::JsonFileSettingsStorage(std::filesystem::path folder, FileNames files)
    : folder_(std::move(folder)), files_(std::move(files)) {}

JsonFileSettingsStorage::~JsonFileSettingsStorage() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::optional<std::string> JsonFileSettingsStorage::read(std::string* refusal) {
    auto reading = readContents();
    if (reading.outcome == GuardedRead::Outcome::refused && refusal) *refusal = reading.problem;
    if (!reading.isRead()) return std::nullopt;
    return std::move(reading.text);
}

GuardedRead JsonFileSettingsStorage::readContents() const {
    if (auto refused = guardedFolderRefusal(folder_)) {
        Log::error(followedText(*refused));
        return {GuardedRead::Outcome::refused, {}, *refused};
    }
    auto reading = readGuardedFile(filePath(), kMaximumFileSize);
    if (reading.outcome == GuardedRead::Outcome::refused) Log::error(reading.problem);
    return reading;
}

bool JsonFileSettingsStorage::update(const Transform& transform, std::string* problem) {
    std::string why;
    const bool written = updateLocked(transform, why);
    if (!written) {
        Log::error("the shared settings were not written: " + why);
        if (problem) *problem = why;
    }
    return written;
}

bool JsonFileSettingsStorage::updateLocked(const Transform& transform, std::string& problem) {
    std::lock_guard guard(updateMutex_);
    if (!openLock(&problem)) return false;
    if (lockExclusive(lockFd_) < 0) {
        problem = "cannot lock " + (folder_ / files_.lock).string() + ": " + describeErrno();
        return false;
    }
    // Declared after the guard and so destroyed before it: the flock is dropped while the mutex
    // still keeps another thread's openLock from closing or replacing lockFd_.
    LockRelease release(lockFd_);
    // Re-read under the lock: another process may have written since this
    // one last looked. What cannot be read is left for the user to mend.
    GuardedRead current = readContents();
    if (current.outcome == GuardedRead::Outcome::refused) {
        problem = current.problem;
        return false;
    }
    // Stays nullopt when nothing was read, so the transform must be able to start from no text. It
    // runs with the mutex and the flock held and must not call update on this storage, which would
    // wait for itself.
    std::optional<std::string> text;
    if (current.isRead()) text = std::move(current.text);
    return writeGuardedFileAtomically(filePath(), folder_ / files_.temporary, transform(text), &problem);
}

std::unique_ptr<SettingsStorageWatch> JsonFileSettingsStorage::watch(std::function<void()> onChange) {
    // Only the data file's name is matched, so writes to the lock and temporary files cause no
    // call; the rename over the data file does.
    return InotifyFileWatch::start(folder_, files_.data, std::move(onChange));
}

} // namespace lumeport
