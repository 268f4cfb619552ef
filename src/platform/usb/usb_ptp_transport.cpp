/*
 * Ties the transaction and recovery code to one camera's life: a session is claimed, transactions
 * run on the caller's thread, and a separate thread reads events. mutex_ guards the handlers and
 * the state flags, and is released before transfers, claims, releases and handlers run. wake_
 * tells the event thread when it may read and when to end. lost_ and closed_ are final, so a
 * session after either needs a new transport.
 */
#include "platform/usb/usb_ptp_transport.h"

#include "platform/usb/usb_container_reader.h"
#include "platform/usb/usb_ptp_recovery.h"
#include "platform/usb/usb_ptp_transaction.h"

#include "common/log.h"

#include <pthread.h>

#include <utility>

namespace lumeport {

namespace {

// Waits before reading the interrupt endpoint again after a failed read.
constexpr std::chrono::milliseconds kFirstRetryDelay{50};
// The waits run 50, 100, 200, 400, 800 and then 1000 ms.
constexpr std::chrono::milliseconds kLastRetryDelay{1000};

} // namespace

UsbPtpTransport::UsbPtpTransport(std::shared_ptr<UsbPtpEndpoints> endpoints, Claim claim, Release release)
    : endpoints_(std::move(endpoints)), claim_(std::move(claim)), release_(std::move(release))
{
}

// A std::thread destroyed while joinable ends the program, so close() has to join or detach it
// first.
UsbPtpTransport::~UsbPtpTransport() { close(); }

void UsbPtpTransport::start(EventHandler onEvent, LostHandler onLost)
{
    std::lock_guard lock(mutex_);
    // The handlers are stored before the thread exists, so its first event finds them. A second
    // call replaces them and keeps the running thread.
    onEvent_ = std::move(onEvent);
    onLost_ = std::move(onLost);
    if (!closed_ && !eventThread_.joinable())
        eventThread_ = std::thread([this] { eventLoop(); });
}

std::optional<std::string> UsbPtpTransport::prepareSession()
{
    {
        std::lock_guard lock(mutex_);
        if (lost_ || closed_)
            return std::string("the camera's connection is lost");
    }
    std::optional<ClaimFailure> failure = claim_ ? claim_() : std::nullopt;
    std::lock_guard lock(mutex_);
    // Set anew by each attempt, so a later success or a different failure clears it.
    held_ = failure && failure->heldByAnotherProcess;
    if (failure)
        return failure->why;
    // This lets the event thread start reading, and tells endSession() that there is something to
    // release.
    claimed_ = true;
    wake_.notify_all();
    return std::nullopt;
}

bool UsbPtpTransport::heldByAnotherProcess() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

void UsbPtpTransport::endSession()
{
    {
        std::lock_guard lock(mutex_);
        if (!claimed_)
            return;
        // Cleared before release_ runs, so a repeated endSession(), or a close() that follows,
        // does not release the same claim again.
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
        if (lost_)
            return PtpTransactionResult::failed("the camera's connection is lost", false);
    }
    PtpTransactionResult result = runUsbTransaction(*endpoints_, request, dataOut, timeout);
    if (!result.transportUsable) {
        // The camera may still be busy with the transaction or sending its
        // data: cancel it and bring the camera back, so that the fresh
        // session that follows starts on a clean pipe.
        if (endpoints_->lastFailure(UsbEndpointRole::BulkIn) != UsbTransferFailure::NoDevice &&
            endpoints_->lastFailure(UsbEndpointRole::BulkOut) != UsbTransferFailure::NoDevice) {
            // This can block the caller beyond its own timeout, for as long as the recovery's
            // waits last.
            const UsbRecoveryOutcome recovery = recoverUsbTransaction(*endpoints_, request.transactionID);
            Log::info("USB camera recovery after \"" + result.failure + "\": " + recovery.steps);
            result.failure += " (" + recovery.steps + ")";
        }
        LostHandler lost;
        {
            std::lock_guard lock(mutex_);
            lost_ = true;
            // Taking the handler out keeps a later failure from reporting the loss again. It is
            // called after the lock is gone, so it can call methods that take mutex_.
            lost = std::exchange(onLost_, nullptr);
            wake_.notify_all();
        }
        if (lost)
            lost(result.failure);
    }
    return result;
}

void UsbPtpTransport::eventLoop()
{
    pthread_setname_np(pthread_self(), "usb-events");
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(64, endpoints_->maxPacketSize()));
    const bool hasInterrupt = endpoints_->hasInterruptEndpoint();
    auto retryDelay = kFirstRetryDelay;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Without an interrupt endpoint there is nothing to read: the
            // thread only waits for the end.
            wake_.wait(lock, [&] { return closed_ || (claimed_ && !lost_ && hasInterrupt); });
            if (closed_)
                return;
        }
        // The short time-out brings the loop back to its check of closed_, so with a quiet camera
        // close() waits about 200 ms at most for the thread.
        auto received = endpoints_->interruptIn(buffer, std::chrono::milliseconds(200));
        if (!received) {
            const UsbTransferFailure failure = endpoints_->lastFailure(UsbEndpointRole::InterruptIn);
            if (failure == UsbTransferFailure::TimedOut) {
                retryDelay = kFirstRetryDelay;
                continue; // the read itself waited
            }
            if (failure == UsbTransferFailure::Halted)
                endpoints_->clearHalt(UsbEndpointRole::InterruptIn);
            // A read that fails at once (halt, unplug until the rescan,
            // other errors) is retried after a wait that grows.
            std::unique_lock lock(mutex_);
            // Only closed_ ends this wait early; other notifications leave the delay running.
            wake_.wait_for(lock, retryDelay, [this] { return closed_; });
            retryDelay = std::min(retryDelay * 2, kLastRetryDelay);
            continue;
        }
        retryDelay = kFirstRetryDelay;
        if (*received == 0)
            continue;
        auto container = usbEventContainer(std::span(buffer).first(std::min(*received, buffer.size())));
        if (!container)
            continue;
        EventHandler handler;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and called outside it, so the handler can call methods that
            // take mutex_. Once close() has cleared onEvent_, the copy is empty and the event is
            // dropped.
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
        // A close() made from within an event handler runs on the event thread, and a thread
        // cannot join itself.
        if (eventThread_.get_id() == std::this_thread::get_id())
            eventThread_.detach();
        else
            eventThread_.join();
    }
    // After a join no interrupt read is in progress when the interface is released.
    endSession();
}

} // namespace lumeport
