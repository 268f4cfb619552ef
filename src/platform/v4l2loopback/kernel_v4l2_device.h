#pragma once

#include "platform/v4l2loopback/v4l2_device_io.h"

#include <filesystem>
#include <memory>
#include <string>

namespace lumeport {

// A video device node opened read-write and non-blocking: every call goes
// to the kernel. Closing the descriptor is the destructor's.
class KernelV4l2Device final : public V4l2DeviceIo {
public:
    // The opened device, or nullptr with error set to why not.
    static std::unique_ptr<KernelV4l2Device> open(const std::filesystem::path& node, std::string& error);
    ~KernelV4l2Device() override;
    KernelV4l2Device(const KernelV4l2Device&) = delete;
    KernelV4l2Device& operator=(const KernelV4l2Device&) = delete;

    int control(unsigned long request, void* argument) override;
    std::span<std::uint8_t> map(std::size_t length, std::uint32_t offset, int& error) override;
    void unmap(std::span<std::uint8_t> mapping) override;
    int eventDescriptor() const override { return fd_; }

private:
    explicit KernelV4l2Device(int fd) : fd_(fd) {}

    const int fd_;
};

} // namespace lumeport
