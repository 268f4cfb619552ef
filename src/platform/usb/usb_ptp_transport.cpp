#include "platform/usb/usb_ptp_transport.h"

#include "platform/usb/usb_container_reader.h"
#include "platform/usb/usb_ptp_transaction.h"

#include <utility>

namespace lumeport {

UsbPtpTransport::UsbPtpTransport(std::shared_ptr<UsbPtpEndpoints> endpoints, Claim claim, Release release)
    : endpoints_(std::move(endpoints)), claim_(std::move(claim)), release_(std::move(release))
{
}

UsbPtpTransport::~UsbPtpTransport() { close(); }

void UsbPtpTransport::start(EventHandler onEvent, LostHandler onLost)
{
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(onEvent);
    onLost_ = std::move(onLost);
    if (!closed_ && !eventThread_.joinable())
        eventThread_ = std::thread([this] { eventLoop(); });
}

std::optional<std::string> UsbPtpTransport::prepareSession()
{
    std::optional<std::string> failure = claim_ ? claim_() : std::nullopt;
    if (!failure) {
        std::lock_guard lock(mutex_);
        claimed_ = true;
        wake_.notify_all();
    }
    return failure;
}

void UsbPtpTransport::endSession()
{
    {
        std::lock_guard lock(mutex_);
        if (!claimed_)
            return;
        claimed_ = false;
    }
    if (release_)
        release_();
}

PtpTransactionResult UsbPtpTransport::transact(const PTPOperationRequest& request,
                                               const std::optional<ByteBuffer>& dataOut,
                                               std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return PtpTransactionResult::failed("the device is closed", false);
    }
    PtpTransactionResult result = runUsbTransaction(*endpoints_, request, dataOut, timeout);
    if (!result.transportUsable) {
        LostHandler lost;
        {
            std::lock_guard lock(mutex_);
            lost = std::exchange(onLost_, nullptr);
        }
        if (lost)
            lost(result.failure);
    }
    return result;
}

void UsbPtpTransport::eventLoop()
{
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(64, endpoints_->maxPacketSize()));
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closed_ || claimed_; });
            if (closed_)
                return;
        }
        auto received = endpoints_->interruptIn(buffer, std::chrono::milliseconds(200));
        if (!received || *received == 0)
            continue;
        auto container = usbEventContainer(std::span(buffer).first(std::min(*received, buffer.size())));
        if (!container)
            continue;
        EventHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = onEvent_;
        }
        if (handler)
            handler(std::move(*container));
    }
}

void UsbPtpTransport::close()
{
    {
        std::lock_guard lock(mutex_);
        if (closed_ && !eventThread_.joinable())
            return;
        closed_ = true;
        onLost_ = nullptr;
        onEvent_ = nullptr;
        wake_.notify_all();
    }
    if (eventThread_.joinable()) {
        if (eventThread_.get_id() == std::this_thread::get_id())
            eventThread_.detach();
        else
            eventThread_.join();
    }
    endSession();
}

} // namespace lumeport
