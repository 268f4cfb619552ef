#include "platform/session/instance_lock_file.h"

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
    if (descriptor_ < 0) {
        descriptor_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor_ < 0) {
            result.claimed = true;
            result.problem = "cannot open " + path_.string() + ": " + std::strerror(errno);
            return result;
        }
    }
    if (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            result.claimed = true;
            result.problem = "cannot lock " + path_.string() + ": " + std::strerror(errno);
            return result;
        }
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
