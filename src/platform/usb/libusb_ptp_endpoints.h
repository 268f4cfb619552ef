#pragma once

#include "platform/usb/usb_ptp_endpoints.h"

#include <libusb.h>

#include <atomic>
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
    UsbTransferFailure lastFailure(UsbEndpointRole role) const override;
    bool hasInterruptEndpoint() const override { return interface_.interruptIn != 0; }
    bool clearHalt(UsbEndpointRole role) override;
    bool classRequestOut(std::uint8_t request, std::span<const std::uint8_t> data, Timeout timeout) override;
    std::optional<std::vector<std::uint8_t>> classRequestIn(std::uint8_t request, std::size_t length,
                                                            Timeout timeout) override;

    struct ClaimFailure {
        std::string why;
        // EBUSY: another process has claimed the interface.
        bool heldByAnotherProcess = false;
    };
    // Claims the interface; the reason when it cannot.
    std::optional<ClaimFailure> claim();
    void release();

private:
    const std::shared_ptr<libusb_context> context_;
    libusb_device_handle* handle_;
    const StillImageInterface interface_;
    bool claimed_ = false;
    // libusb error codes of the last failure per role, read by the thread
    // that ran the transfer.
    std::atomic<int> lastError_[3] = {0, 0, 0};
};

} // namespace lumeport
