#pragma once

#include "emulated_loopback_device.h"
#include "platform/v4l2loopback/v4l2_device_io.h"

#include <cerrno>
#include <memory>

namespace lumeport::testing {

// The device seam over an emulated loopback device: one opener of it for
// the seam's lifetime, its buffers mapped as the device's own memory.
class InMemoryV4l2Device final : public V4l2DeviceIo {
public:
    explicit InMemoryV4l2Device(std::shared_ptr<EmulatedLoopbackDevice> device)
        : device_(std::move(device)), opener_(device_->open()) {}
    ~InMemoryV4l2Device() override { device_->close(opener_); }

    int control(unsigned long request, void* argument) override { return device_->ioctl(opener_, request, argument); }
    std::span<std::uint8_t> map(std::size_t length, std::uint32_t offset, int& error) override {
        std::span<std::uint8_t> memory = device_->memory(offset, length);
        if (memory.empty()) error = EINVAL;
        return memory;
    }
    void unmap(std::span<std::uint8_t>) override {}
    int eventDescriptor() const override { return -1; }

private:
    const std::shared_ptr<EmulatedLoopbackDevice> device_;
    const int opener_;
};

} // namespace lumeport::testing
