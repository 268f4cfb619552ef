#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumeport {

// The files a program keeps in its runtime and settings folders, where
// anyone who can write there may have put something else in their place.
// Every function here opens without following a symbolic link, without
// waiting (a named pipe with no writer, a device) and only a regular file;
// reads stop at a size bound before reading anything. A file that fails
// these checks is refused with a message that names it and says why
// ("PATH is a symbolic link, refused"); it is neither read nor replaced.

// What reading a file gave.
struct GuardedRead {
    enum class Outcome {
        read,    // text holds the whole file
        missing, // there is no file
        refused  // there is something that is not to be read: problem says what
    };
    Outcome outcome = Outcome::missing;
    std::string text;
    std::string problem;

    bool isRead() const { return outcome == Outcome::read; }
};

// Opens an existing regular file (accessFlags O_RDONLY or O_RDWR); the
// descriptor is close-on-exec. -1 when it cannot be, with errno ENOENT
// when there is nothing at path and *problem saying why otherwise.
int openGuardedFile(const std::filesystem::path& path, int accessFlags, std::string* problem);

// Opens path read-write, creating it (mode 0600) when missing: a lock file.
// -1 with *problem when it cannot be opened or is not a regular file.
int openGuardedLockFile(const std::filesystem::path& path, std::string* problem);

// The whole file when it is a regular file of at most maximumSize bytes.
GuardedRead readGuardedFile(const std::filesystem::path& path, std::size_t maximumSize);

// What becomes of a file already at the target of a write.
enum class ExistingTarget {
    // A user's file: it keeps its permissions; one that is not a regular
    // file, or is read-only (no write permission for its owner), is refused
    // and left as it is.
    kept,
    // A program's own output: whatever is there (a link, a named pipe, a
    // read-only file) is replaced by a regular file of mode 0600. The rename
    // replaces a link itself, never what it points to.
    replaced,
};

// Replaces target whole: temporary (a name beside it that only this writer
// uses) is removed, created anew, written, synced and renamed over target,
// so a reader sees the old or the new text, never a mix. False with
// *problem when nothing was replaced.
bool writeGuardedFileAtomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                std::string_view text, std::string* problem,
                                ExistingTarget existing = ExistingTarget::kept);

// Why folder cannot hold such files: it is a symbolic link, or not a
// folder. nullopt when it is a folder or does not exist.
std::optional<std::string> guardedFolderRefusal(const std::filesystem::path& folder);

// "PATH is a symbolic link, refused", "PATH is not a regular file (a named
// pipe), refused", or "cannot open PATH: REASON" for an errno of open().
std::string describeOpenRefusal(const std::filesystem::path& path, int error);

} // namespace lumeport
