#include "platform/session/instance_lock_file.h"

#include "platform/files/guarded_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace lumeport {

InstanceLockFile::InstanceLockFile(std::filesystem::path path) : path_(std::move(path)) {}

InstanceLockFile::~InstanceLockFile() {
    if (descriptor_ >= 0) close(descriptor_);
}

InstanceClaim InstanceLockFile::claim(int ownPid) {
    InstanceClaim result;
    if (held_) {
        result.claimed = true;
        return result;
    }
    // Whatever keeps the lock from being tried (a link, a folder or a named
    // pipe in its place, a folder that cannot be written) refuses the run:
    // a second instance must never run beside the first unnoticed.
    const auto refuse = [&result](const std::string& why, const std::string& remedy) {
        result.claimed = false;
        result.problem = "cannot make sure that no other instance runs in this session: " + why + " (" + remedy + ")";
        return result;
    };
    const std::string removeIt = "remove it";
    if (descriptor_ < 0) {
        std::string problem;
        descriptor_ = openGuardedLockFile(path_, &problem);
        if (descriptor_ < 0) {
            const bool cannotCreate = errno == EACCES || errno == EPERM || errno == EROFS;
            return refuse(problem, cannotCreate ? "make " + path_.parent_path().string() + " writable" : removeIt);
        }
    }
    if (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return refuse("cannot lock " + path_.string() + ": " + std::strerror(errno), removeIt);
        result.runningInstancePid = readHolderPid();
        return result;
    }
    held_ = true;
    result.claimed = true;
    const std::string text = std::to_string(ownPid) + "\n";
    if (ftruncate(descriptor_, 0) != 0 ||
        pwrite(descriptor_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        result.problem = "cannot write " + path_.string() + ": " + std::strerror(errno);
    }
    return result;
}

std::optional<int> InstanceLockFile::readHolderPid() const {
    // The holder writes its pid right after taking the lock: give it a
    // moment when the file is still empty.
    for (int attempt = 0; attempt < 20; ++attempt) {
        char text[32] = {};
        const ssize_t got = pread(descriptor_, text, sizeof text - 1, 0);
        if (got > 0) {
            char* end = nullptr;
            const long pid = std::strtol(text, &end, 10);
            if (end != text && pid > 0) return static_cast<int>(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

} // namespace lumeport
