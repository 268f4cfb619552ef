#pragma once

#include "platform/usb/usb_ptp_endpoints.h"

#include <libusb.h>

#include <memory>
#include <optional>
#include <string>

namespace lumeport {

// The endpoint numbers of a still-image interface.
struct StillImageInterface {
    int configuration = 0;
    int interfaceNumber = 0;
    int alternateSetting = 0;
    unsigned char bulkIn = 0;
    unsigned char bulkOut = 0;
    unsigned char interruptIn = 0;
    std::size_t maxPacketSize = 512;
};

// Finds the first interface of class 6, subclass 1, protocol 1 with its
// bulk and interrupt endpoints.
std::optional<StillImageInterface> findStillImageInterface(libusb_device* device);

// An open device handle and the endpoints of its still-image interface.
class LibusbPtpEndpoints final : public UsbPtpEndpoints {
public:
    // The handle is closed with the endpoints; the context is kept alive
    // until then.
    LibusbPtpEndpoints(std::shared_ptr<libusb_context> context, libusb_device_handle* handle,
                       StillImageInterface interface);
    ~LibusbPtpEndpoints() override;

    std::size_t maxPacketSize() const override { return interface_.maxPacketSize; }
    bool bulkOut(std::span<const std::uint8_t> bytes, Timeout timeout) override;
    std::optional<std::size_t> bulkIn(std::span<std::uint8_t> buffer, Timeout timeout) override;
    std::optional<std::size_t> interruptIn(std::span<std::uint8_t> buffer, Timeout timeout) override;

    // Claims the interface; the reason when it cannot (another process
    // holding it is named as such).
    std::optional<std::string> claim();
    void release();

private:
    const std::shared_ptr<libusb_context> context_;
    libusb_device_handle* handle_;
    const StillImageInterface interface_;
    bool claimed_ = false;
};

} // namespace lumeport
