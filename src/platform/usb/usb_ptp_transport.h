#pragma once

#include "platform/camera/ptp_transport.h"
#include "platform/usb/usb_ptp_endpoints.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lumeport {

// A camera on USB: transactions on the bulk endpoints, events read from
// the interrupt endpoint while a session is prepared. Claiming and
// releasing the interface are given by the backend. A transaction that
// times out or breaks is cancelled and the camera brought back as the
// still-image class defines it; the transport is then lost (it refuses
// every further transfer at once) and the camera is found again with a
// fresh session.
class UsbPtpTransport final : public PtpTransport {
public:
    struct ClaimFailure {
        std::string why;
        bool heldByAnotherProcess = false;
    };
    using Claim = std::function<std::optional<ClaimFailure>()>;
    using Release = std::function<void()>;

    UsbPtpTransport(std::shared_ptr<UsbPtpEndpoints> endpoints, Claim claim, Release release);
    ~UsbPtpTransport() override;

    void start(EventHandler onEvent, LostHandler onLost) override;
    std::optional<std::string> prepareSession() override;
    bool heldByAnotherProcess() const override;
    void endSession() override;
    PtpTransactionResult transact(const PTPOperationRequest& request, const std::optional<ByteBuffer>& dataOut,
                                  std::chrono::milliseconds timeout) override;
    void close() override;

private:
    void eventLoop();

    const std::shared_ptr<UsbPtpEndpoints> endpoints_;
    const Claim claim_;
    const Release release_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    EventHandler onEvent_;
    LostHandler onLost_;
    bool claimed_ = false;
    bool closed_ = false;
    bool lost_ = false;
    bool held_ = false;
    std::thread eventThread_;
};

} // namespace lumeport
