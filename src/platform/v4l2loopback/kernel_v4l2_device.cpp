/*
 * Passes device operations to the kernel through one descriptor and hands failures back as errno
 * values or text, so that callers need not read errno themselves.
 */
#include "platform/v4l2loopback/kernel_v4l2_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumeport {

std::unique_ptr<KernelV4l2Device> KernelV4l2Device::open(const std::filesystem::path& node, std::string& error) {
    // With O_NONBLOCK a dequeue that finds nothing ready fails at once instead of stalling its
    // thread; O_CLOEXEC keeps the descriptor out of programs this process executes.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + node.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<KernelV4l2Device>(new KernelV4l2Device(fd));
}

KernelV4l2Device::~KernelV4l2Device() { ::close(fd_); }

int KernelV4l2Device::control(unsigned long request, void* argument) {
    for (;;) {
        if (::ioctl(fd_, request, argument) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

std::span<std::uint8_t> KernelV4l2Device::map(std::size_t length, std::uint32_t offset, int& error) {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
    if (address == MAP_FAILED) {
        error = errno;
        return {};
    }
    return {static_cast<std::uint8_t*>(address), length};
}

void KernelV4l2Device::unmap(std::span<std::uint8_t> mapping) {
    // A failed map() returns an empty span, so passing that back is harmless.
    if (!mapping.empty()) ::munmap(mapping.data(), mapping.size());
}

} // namespace lumeport
