#pragma once

#include "app/settings/settings_storage.h"
#include "platform/files/guarded_file.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumeport {

// The shared settings as one JSON file in a folder of the user's
// configuration, shared by every process of the application group.
//
// Writers take an advisory lock (flock on a lock file beside the data file,
// which is never replaced), re-read the file, and replace it atomically:
// a temporary file is written and flushed to disk, then renamed over the
// data file. Readers take no lock: a rename shows them the old or the new
// file whole.
//
// Nothing is followed or waited on (platform/files/guarded_file.h): a
// settings folder or file that is a symbolic link, a settings file that is
// not a regular file (a named pipe, a device) or is over kMaximumFileSize,
// are refused at once with an error that says so; such a file is neither
// read nor replaced. A read-only file (no write permission for its owner)
// is read but not replaced; a file that is replaced keeps its permissions.
// A folder removed and made anew while the storage is open is used anew.
class JsonFileSettingsStorage final : public SettingsStorage {
public:
    static constexpr const char* kFileName = "settings.json";
    static constexpr const char* kTemporaryFileName = ".settings.json.tmp";
    static constexpr const char* kLockFileName = ".settings.lock";
    // A larger file is not settings this system wrote; it reads as unreadable.
    static constexpr std::size_t kMaximumFileSize = 1 << 20;

    // The data file of a storage and the two files beside it that its
    // writers use.
    struct FileNames {
        std::string data = kFileName;
        std::string temporary = kTemporaryFileName;
        std::string lock = kLockFileName;

        // "<name>", ".<name>.tmp" and ".<name>.lock": another document kept
        // the same way beside the shared settings.
        static FileNames forDocument(const std::string& name);
    };

    // Opens the storage in folder, creating the folder (mode 0700) when it is
    // missing. nullptr (logged, and said in *problem) when the folder or its
    // lock file cannot be created or is refused.
    static std::shared_ptr<JsonFileSettingsStorage> open(const std::filesystem::path& folder);
    static std::shared_ptr<JsonFileSettingsStorage> open(const std::filesystem::path& folder, FileNames files,
                                                         std::string* problem = nullptr);
    ~JsonFileSettingsStorage() override;

    // Why the settings in folder cannot be read (the folder or its data file
    // is a symbolic link, the file is not a regular file or is too large);
    // nothing when they can. Never blocks.
    static std::optional<std::string> refusal(const std::filesystem::path& folder);
    static std::optional<std::string> refusal(const std::filesystem::path& folder, const FileNames& files);

    std::optional<std::string> read(std::string* refusal = nullptr) override;
    bool update(const Transform& transform, std::string* problem = nullptr) override;
    std::unique_ptr<SettingsStorageWatch> watch(std::function<void()> onChange) override;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path filePath() const { return folder_ / files_.data; }

private:
    JsonFileSettingsStorage(std::filesystem::path folder, FileNames files);
    // Opens the lock file anew when the one at its path is not the one held.
    bool openLock(std::string* problem);
    bool updateLocked(const Transform& transform, std::string& problem);
    GuardedRead readContents() const;

    const std::filesystem::path folder_;
    const FileNames files_;
    // flock() does not exclude threads sharing the descriptor; the mutex
    // also guards the lock file's descriptor and identity.
    std::mutex updateMutex_;
    int lockFd_ = -1;
    dev_t lockDevice_ = 0;
    ino_t lockInode_ = 0;
};

} // namespace lumeport
