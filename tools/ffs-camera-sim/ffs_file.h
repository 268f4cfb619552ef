#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <linux/usb/ch9.h>

namespace lumeport::sim {

// What a read or write on a FunctionFS file did: the bytes moved, or the
// errno of the call (EINTR: a signal woke it; EAGAIN: the endpoint is not
// enabled, as the file is non-blocking for that; ESHUTDOWN: it was disabled
// under the call).
struct FfsIo {
    std::size_t bytes = 0;
    int error = 0;
    bool ok() const { return error == 0; }
};

// One file of a mounted FunctionFS instance (ep0 or an endpoint).
// Endpoint files are opened non-blocking: a call on a disabled endpoint
// fails at once instead of waiting for the next enable (and then sending
// what belonged to the session before), while a call on an enabled one
// still waits for the host. ep0 blocks (a non-blocking read of its events
// fails while there is none). Move-only; closes its descriptor.
class FfsFile {
public:
    FfsFile() = default;
    ~FfsFile();
    FfsFile(FfsFile&& other) noexcept;
    FfsFile& operator=(FfsFile&& other) noexcept;
    FfsFile(const FfsFile&) = delete;
    FfsFile& operator=(const FfsFile&) = delete;

    enum class Mode {
        Blocking,
        FailWhileDisabled,
    };
    // The file, or nothing with the errno of open() in error.
    static std::optional<FfsFile> open(const std::string& path, Mode mode, int& error);

    bool isOpen() const { return fd_ >= 0; }
    FfsIo read(std::span<std::uint8_t> buffer) const;
    FfsIo write(std::span<const std::uint8_t> bytes) const;
    // The endpoint's descriptor as the kernel set it up for the bus speed
    // (its address may differ from the one written); nothing while the
    // endpoint is disabled.
    std::optional<usb_endpoint_descriptor> endpointDescriptor() const;

private:
    explicit FfsFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace lumeport::sim
