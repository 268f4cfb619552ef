#pragma once

#include "app/instance_claim.h"

#include <filesystem>

namespace lumeport {

// The single-instance lock: an advisory lock (flock) on a file in the
// session's runtime folder, held for the life of this object. The holder
// writes its process identifier into the file so that a second instance
// can name it. The kernel drops the lock when the holder ends, however it
// ends; the descriptor is not inherited by child processes. The lock file
// is opened without following a link or waiting: one that is not a regular
// file is refused, and so is the run (claimed false, with the problem).
class InstanceLockFile {
public:
    explicit InstanceLockFile(std::filesystem::path path);
    ~InstanceLockFile();
    InstanceLockFile(const InstanceLockFile&) = delete;
    InstanceLockFile& operator=(const InstanceLockFile&) = delete;

    // Tries to take the lock without waiting; taking it again once held
    // answers claimed.
    InstanceClaim claim(int ownPid);

    const std::filesystem::path& path() const { return path_; }

private:
    std::optional<int> readHolderPid() const;

    std::filesystem::path path_;
    int descriptor_ = -1;
    bool held_ = false;
};

} // namespace lumeport
