/*
 * Wraps the system calls on one FunctionFS file in an object that owns its descriptor. Failures
 * come back as values: errno is copied straight after the failing call, before another call can
 * overwrite it. A descriptor of -1 means no file, and both the destructor and move assignment test
 * for that before they close.
 */
#include "ffs_file.h"

#include <linux/usb/functionfs.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace lumeport::sim {

FfsFile::~FfsFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
FfsFile::FfsFile(FfsFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FfsFile& FfsFile::operator=(FfsFile&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::optional<FfsFile> FfsFile::open(const std::string& path, Mode mode, int& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (mode == Mode::FailWhileDisabled ? O_NONBLOCK : 0));
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    error = 0;
    return FfsFile(fd);
}

FfsIo FfsFile::read(std::span<std::uint8_t> buffer) const {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) return FfsIo{0, errno};
    return FfsIo{static_cast<std::size_t>(n), 0};
}

FfsIo FfsFile::write(std::span<const std::uint8_t> bytes) const {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return FfsIo{0, errno};
    return FfsIo{static_cast<std::size_t>(n), 0};
}

std::optional<usb_endpoint_descriptor> FfsFile::endpointDescriptor() const {
    usb_endpoint_descriptor descriptor{};
    if (::ioctl(fd_, FUNCTIONFS_ENDPOINT_DESC, &descriptor) < 0) return std::nullopt;
    return descriptor;
}

} // namespace lumeport::sim
