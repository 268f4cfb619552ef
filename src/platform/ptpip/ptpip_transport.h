#pragma once

#include "platform/camera/ptp_transport.h"
#include "platform/ptpip/ptpip_endpoint.h"
#include "platform/ptpip/ptpip_socket_channel.h"

#include <memory>
#include <mutex>
#include <thread>

namespace lumeport {

// A camera reached over PTP/IP: the command channel carries transactions,
// the event channel events; a thread reads the event channel and converts
// each event to the USB container layout.
class PtpIpTransport final : public PtpTransport {
public:
    struct Identity {
        PtpIpGuid guid{};
        std::string friendlyName;
    };

    // Connects the command channel, runs its init handshake, then connects
    // and initialises the event channel.
    static std::shared_ptr<PtpIpTransport> connect(const PtpIpEndpoint& endpoint, const Identity& ourselves,
                                                   std::chrono::milliseconds timeout, std::string& why);
    ~PtpIpTransport() override;

    // The camera's side of the handshake; its friendly name is the
    // device name.
    const Identity& camera() const { return camera_; }

    void start(EventHandler onEvent, LostHandler onLost) override;
    std::optional<std::string> prepareSession() override { return std::nullopt; }
    void endSession() override {}
    PtpTransactionResult transact(const PTPOperationRequest& request, const std::optional<ByteBuffer>& dataOut,
                                  std::chrono::milliseconds timeout) override;
    void close() override;

private:
    PtpIpTransport(std::unique_ptr<PtpIpSocketChannel> command, std::unique_ptr<PtpIpSocketChannel> event,
                   Identity camera);
    void eventLoop();
    void lost(const std::string& why);

    std::unique_ptr<PtpIpSocketChannel> command_;
    std::unique_ptr<PtpIpSocketChannel> event_;
    const Identity camera_;

    std::mutex mutex_;
    EventHandler onEvent_;
    LostHandler onLost_;
    bool closed_ = false;
    std::thread eventThread_;
};

} // namespace lumeport
