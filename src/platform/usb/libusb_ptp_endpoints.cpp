/*
 * Talks to a USB still-image camera through libusb: it finds the interface in the descriptors,
 * claims it, and moves bytes over its bulk, interrupt and control endpoints.
 * findStillImageInterface supplies the numbers a LibusbPtpEndpoints is built with; claim has to
 * succeed before bulk and interrupt transfers can work, and release gives the interface back. A
 * failed bulk or interrupt transfer leaves its libusb code in a slot for its role, which
 * lastFailure translates. Class requests and clearHalt report only through their return values.
 */
#include "platform/usb/libusb_ptp_endpoints.h"

#include "common/log.h"

#include <limits>

namespace lumeport {

namespace {

// A negative count, from a deadline already past, would turn into a huge unsigned wait; -5 and 0
// both give 1.
unsigned int timeoutMs(UsbPtpEndpoints::Timeout timeout)
{
    // libusb treats 0 as "no time-out"; an exhausted deadline waits 1 ms.
    return static_cast<unsigned int>(std::max<long long>(1, timeout.count()));
}

// bmRequestType of the still-image class requests, direction aside.
constexpr std::uint8_t kClassToInterface = LIBUSB_REQUEST_TYPE_CLASS | static_cast<int>(LIBUSB_RECIPIENT_INTERFACE);

// libusb takes the length as an int, so a larger size is capped instead of wrapping to a negative
// one. bulkOut then sees fewer bytes sent than asked and reports failure.
int clampLength(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
}

} // namespace

// Works from descriptors alone, so the device need not be open. The search goes through
// configurations, interfaces and alternate settings in order and stops at the first match that has
// both bulk endpoints.
std::optional<StillImageInterface> findStillImageInterface(libusb_device* device)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return std::nullopt;
    for (std::uint8_t c = 0; c < descriptor.bNumConfigurations; ++c) {
        libusb_config_descriptor* config = nullptr;
        // One unreadable configuration does not end the search; another may still hold the
        // interface.
        if (libusb_get_config_descriptor(device, c, &config) != 0)
            continue;
        std::optional<StillImageInterface> found;
        for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
            const libusb_interface& interface = config->interface[i];
            for (int a = 0; a < interface.num_altsetting && !found; ++a) {
                const libusb_interface_descriptor& alt = interface.altsetting[a];
                if (alt.bInterfaceClass != LIBUSB_CLASS_IMAGE || alt.bInterfaceSubClass != 1 ||
                    alt.bInterfaceProtocol != 1)
                    continue;
                StillImageInterface still;
                still.configuration = config->bConfigurationValue;
                still.interfaceNumber = alt.bInterfaceNumber;
                still.alternateSetting = alt.bAlternateSetting;
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
                    const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
                    if (type == LIBUSB_TRANSFER_TYPE_BULK && in) {
                        still.bulkIn = ep.bEndpointAddress;
                        // Keeps bits 0 to 10, the packet size field: 0x0200 gives 512 and 0x0400
                        // gives 1024.
                        still.maxPacketSize = ep.wMaxPacketSize & 0x7FF;
                    } else if (type == LIBUSB_TRANSFER_TYPE_BULK) {
                        still.bulkOut = ep.bEndpointAddress;
                    } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
                        still.interruptIn = ep.bEndpointAddress;
                    }
                }
                // An address of 0 means not found, since endpoint 0 is the control endpoint. The
                // interrupt endpoint is optional; without it interruptIn stays 0, which the
                // methods below test for.
                if (still.bulkIn && still.bulkOut && still.maxPacketSize > 0)
                    found = still;
            }
        }
        // found holds copied numbers, not pointers into config, so it outlives this call. Freeing
        // before the return covers both outcomes.
        libusb_free_config_descriptor(config);
        if (found)
            return found;
    }
    return std::nullopt;
}

LibusbPtpEndpoints::LibusbPtpEndpoints(std::shared_ptr<libusb_context> context, libusb_device_handle* handle,
                                       StillImageInterface interface)
    : context_(std::move(context)), handle_(handle), interface_(interface)
{
}

LibusbPtpEndpoints::~LibusbPtpEndpoints()
{
    // The interface has to be given back while the handle is still open. The context_ member is
    // destroyed after this body, so the context outlives the handle.
    release();
    libusb_close(handle_);
}

bool LibusbPtpEndpoints::bulkOut(std::span<const std::uint8_t> bytes, Timeout timeout)
{
    int transferred = 0;
    // libusb has one non-const buffer pointer for both directions; an OUT transfer only reads from
    // it.
    int rc = libusb_bulk_transfer(handle_, interface_.bulkOut, const_cast<unsigned char*>(bytes.data()),
                                  clampLength(bytes.size()), &transferred, timeoutMs(timeout));
    // A short write that libusb calls a success is recorded as a time-out, so that lastFailure has
    // a cause to give.
    if (rc == 0 && static_cast<std::size_t>(transferred) != bytes.size())
        rc = LIBUSB_ERROR_TIMEOUT;
    if (rc != 0)
        lastError_[static_cast<int>(UsbEndpointRole::BulkOut)] = rc;
    return rc == 0;
}

std::optional<std::size_t> LibusbPtpEndpoints::bulkIn(std::span<std::uint8_t> buffer, Timeout timeout)
{
    int transferred = 0;
    int rc = libusb_bulk_transfer(handle_, interface_.bulkIn, buffer.data(), clampLength(buffer.size()),
                                  &transferred, timeoutMs(timeout));
    if (rc != 0) {
        lastError_[static_cast<int>(UsbEndpointRole::BulkIn)] = rc;
        return std::nullopt;
    }
    // Zero is a success as well: it is a zero-length packet, where nullopt means that the transfer
    // failed.
    return static_cast<std::size_t>(transferred);
}

std::optional<std::size_t> LibusbPtpEndpoints::interruptIn(std::span<std::uint8_t> buffer, Timeout timeout)
{
    // Nothing is recorded here, so lastFailure still gives the earlier code; hasInterruptEndpoint
    // tells this case from a failed transfer.
    if (!interface_.interruptIn)
        return std::nullopt;
    int transferred = 0;
    int rc = libusb_interrupt_transfer(handle_, interface_.interruptIn, buffer.data(), clampLength(buffer.size()),
                                       &transferred, timeoutMs(timeout));
    if (rc != 0) {
        lastError_[static_cast<int>(UsbEndpointRole::InterruptIn)] = rc;
        return std::nullopt;
    }
    return static_cast<std::size_t>(transferred);
}

UsbTransferFailure LibusbPtpEndpoints::lastFailure(UsbEndpointRole role) const
{
    // A later success does not reset the slot, so the answer is meaningful just after a failed
    // transfer of the same role. A slot still at 0 gives Other.
    switch (lastError_[static_cast<int>(role)].load()) {
    case LIBUSB_ERROR_TIMEOUT:
        return UsbTransferFailure::TimedOut;
    case LIBUSB_ERROR_PIPE:
        return UsbTransferFailure::Halted;
    case LIBUSB_ERROR_NO_DEVICE:
        return UsbTransferFailure::NoDevice;
    default:
        return UsbTransferFailure::Other;
    }
}

bool LibusbPtpEndpoints::clearHalt(UsbEndpointRole role)
{
    const unsigned char endpoint = role == UsbEndpointRole::BulkIn    ? interface_.bulkIn
                                   : role == UsbEndpointRole::BulkOut ? interface_.bulkOut
                                                                      : interface_.interruptIn;
    // Without an interrupt endpoint the address is 0, which would name the control endpoint, so
    // libusb is not called.
    return endpoint != 0 && libusb_clear_halt(handle_, endpoint) == 0;
}

bool LibusbPtpEndpoints::classRequestOut(std::uint8_t request, std::span<const std::uint8_t> data, Timeout timeout)
{
    // The result is the number of bytes moved or a negative error code, so a data stage cut short
    // counts as a failure too.
    const int rc = libusb_control_transfer(
        handle_, kClassToInterface | LIBUSB_ENDPOINT_OUT, request, 0,
        static_cast<std::uint16_t>(interface_.interfaceNumber), const_cast<unsigned char*>(data.data()),
        static_cast<std::uint16_t>(data.size()), timeoutMs(timeout));
    return rc >= 0 && static_cast<std::size_t>(rc) == data.size();
}

std::optional<std::vector<std::uint8_t>> LibusbPtpEndpoints::classRequestIn(std::uint8_t request, std::size_t length,
                                                                            Timeout timeout)
{
    // The length field of a control request has 16 bits, so 0xFFFF is the most that can be asked
    // for.
    std::vector<std::uint8_t> data(std::min<std::size_t>(length, 0xFFFF));
    const int rc = libusb_control_transfer(
        handle_, kClassToInterface | LIBUSB_ENDPOINT_IN, request, 0,
        static_cast<std::uint16_t>(interface_.interfaceNumber), data.data(), static_cast<std::uint16_t>(data.size()),
        timeoutMs(timeout));
    if (rc < 0)
        return std::nullopt;
    // The device may send less than was asked: 8 bytes in reply to a request for 20 leave a vector
    // of 8.
    data.resize(static_cast<std::size_t>(rc));
    return data;
}

std::optional<LibusbPtpEndpoints::ClaimFailure> LibusbPtpEndpoints::claim()
{
    // Claiming twice is harmless: the second call reports success without touching the device.
    if (claimed_)
        return std::nullopt;
    // Lets libusb detach a kernel driver bound to the interface on claiming, and attach it again
    // on release.
    libusb_set_auto_detach_kernel_driver(handle_, 1);
    int rc = libusb_claim_interface(handle_, interface_.interfaceNumber);
    // Kept apart from other errors so that the caller can look for the process holding the
    // interface.
    if (rc == LIBUSB_ERROR_BUSY)
        return ClaimFailure{"the camera's still-image interface is held by another process", true};
    if (rc != 0)
        return ClaimFailure{std::string("cannot claim the camera's still-image interface: ") + libusb_error_name(rc)};
    // An interface starts out at alternate setting 0, so only another one has to be selected, and
    // that needs the claim first.
    if (interface_.alternateSetting != 0)
        libusb_set_interface_alt_setting(handle_, interface_.interfaceNumber, interface_.alternateSetting);
    // Stale halts from an earlier, broken session would stall the first
    // transfer.
    libusb_clear_halt(handle_, interface_.bulkIn);
    libusb_clear_halt(handle_, interface_.bulkOut);
    if (interface_.interruptIn)
        libusb_clear_halt(handle_, interface_.interruptIn);
    // Set last, so that after a failed claim release has nothing to undo.
    claimed_ = true;
    return std::nullopt;
}

void LibusbPtpEndpoints::release()
{
    // Lets the destructor call this after an explicit release, or when no claim was made.
    if (!claimed_)
        return;
    libusb_release_interface(handle_, interface_.interfaceNumber);
    claimed_ = false;
}

} // namespace lumeport
