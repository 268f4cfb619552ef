#pragma once

// The one seam between the V4L2 writer and a video device: its ioctls and
// the mapping of its buffers. KernelV4l2Device is the real one (a file
// descriptor of /dev/videoN); tests put an emulated driver behind it.
//
// Thread safety: control() may be called from two threads at once (the
// writer queues buffers while the reader watch takes events), as the
// kernel allows on one descriptor; map() and unmap() from the writer only.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumeport {

class V4l2DeviceIo {
public:
    virtual ~V4l2DeviceIo() = default;
    // One ioctl: 0, or the errno it failed with (an interrupted call is
    // repeated, never reported).
    virtual int control(unsigned long request, void* argument) = 0;
    // Maps length bytes of the device at offset (a buffer's m.offset) for
    // writing; an empty span, with error set, when it cannot.
    virtual std::span<std::uint8_t> map(std::size_t length, std::uint32_t offset, int& error) = 0;
    virtual void unmap(std::span<std::uint8_t> mapping) = 0;
    // The descriptor to poll for the device's events (POLLPRI), or -1 when
    // there is none to poll.
    virtual int eventDescriptor() const = 0;
};

} // namespace lumeport
