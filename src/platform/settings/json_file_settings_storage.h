#pragma once

#include "app/settings/settings_storage.h"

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
// Nothing is followed or waited on: a settings folder or file that is a
// symbolic link, and a settings file that is not a regular file (a named
// pipe, a device), are refused at once with an error; such a file is
// neither read nor replaced.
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
    // missing. nullptr (logged) when the folder or its lock file cannot be
    // created.
    static std::shared_ptr<JsonFileSettingsStorage> open(const std::filesystem::path& folder);
    static std::shared_ptr<JsonFileSettingsStorage> open(const std::filesystem::path& folder, FileNames files);
    ~JsonFileSettingsStorage() override;

    // Why the settings in folder cannot be used (the folder or its data file
    // is a symbolic link, the file is not a regular file); nothing when they
    // can. Never blocks.
    static std::optional<std::string> refusal(const std::filesystem::path& folder);
    static std::optional<std::string> refusal(const std::filesystem::path& folder, const FileNames& files);

    std::optional<std::string> read() override;
    bool update(const Transform& transform) override;
    std::unique_ptr<SettingsStorageWatch> watch(std::function<void()> onChange) override;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path filePath() const { return folder_ / files_.data; }

private:
    JsonFileSettingsStorage(std::filesystem::path folder, FileNames files, int lockFd);
    bool writeAtomically(const std::string& text);
    struct Contents {
        std::optional<std::string> text; // nullopt: no file yet
        bool refused = false;            // not a file this storage reads or replaces
    };
    Contents readContents();

    const std::filesystem::path folder_;
    const FileNames files_;
    const int lockFd_;
    // flock() does not exclude threads sharing the descriptor.
    std::mutex updateMutex_;
};

} // namespace lumeport
