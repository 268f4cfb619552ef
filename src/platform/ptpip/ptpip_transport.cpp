/*
 * Runs PTP transactions and camera events over two TCP connections to one endpoint. connect()
 * opens the command channel first, because the event channel's init request needs the connection
 * number from the command acknowledgement. After that transact() works on the caller's thread and
 * eventLoop() on its own. A failure on either side goes to lost(), which shuts both channels down,
 * while close() ends them without a report. mutex_ guards the handlers and closed_, and is not
 * held during channel I/O or handler calls.
 */
#include "platform/ptpip/ptpip_transport.h"

#include "platform/ptpip/ptpip_transaction.h"

#include <utility>

namespace lumeport {

namespace {

using Clock = PtpIpChannel::Clock;

} // namespace

std::shared_ptr<PtpIpTransport> PtpIpTransport::connect(const PtpIpEndpoint& endpoint, const Identity& ourselves,
                                                        std::chrono::milliseconds timeout, std::string& why) {
    // One deadline covers both connections and handshakes: with a 5000 ms timeout, a command
    // handshake that takes 3000 ms leaves 2000 ms for the event channel.
    const auto deadline = Clock::now() + timeout;
    auto commandStream = TcpStream::connect(endpoint.host, endpoint.port, deadline, why);
    if (!commandStream) return nullptr;
    auto command = std::make_unique<PtpIpSocketChannel>(std::move(commandStream));
    if (!command->send(encode(PtpIpInitCommandRequest{ourselves.guid, ourselves.friendlyName}), deadline)) {
        why = "sending the command init request failed";
        return nullptr;
    }
    auto reply = command->receive(deadline, why);
    if (!reply) return nullptr;
    if (reply->type == PtpIpPacketType::InitFail) {
        why = "the camera refused the connection";
        return nullptr;
    }
    auto ack = decodeInitCommandAck(*reply);
    if (!ack) {
        why = "malformed command init acknowledgement";
        return nullptr;
    }

    auto eventStream = TcpStream::connect(endpoint.host, endpoint.port, deadline, why);
    if (!eventStream) return nullptr;
    auto event = std::make_unique<PtpIpSocketChannel>(std::move(eventStream));
    if (!event->send(encodeInitEventRequest(ack->connectionNumber), deadline)) {
        why = "sending the event init request failed";
        return nullptr;
    }
    auto eventReply = event->receive(deadline, why);
    if (!eventReply) return nullptr;
    // Any reply other than InitEventAck counts as a refusal, not just InitFail.
    if (eventReply->type != PtpIpPacketType::InitEventAck) {
        why = "the camera refused the event channel";
        return nullptr;
    }
    // The constructor is private, so std::make_shared cannot reach it. No thread runs yet: events
    // are read only after start().
    return std::shared_ptr<PtpIpTransport>(
        new PtpIpTransport(std::move(command), std::move(event), Identity{ack->guid, ack->friendlyName}));
}

PtpIpTransport::PtpIpTransport(std::unique_ptr<PtpIpSocketChannel> command, std::unique_ptr<PtpIpSocketChannel> event,
                               Identity camera)
    : command_(std::move(command)), event_(std::move(event)), camera_(std::move(camera)) {}

PtpIpTransport::~PtpIpTransport() { close(); }

void PtpIpTransport::start(EventHandler onEvent, LostHandler onLost) {
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(onEvent);
    onLost_ = std::move(onLost);
    // A further start() replaces the handlers but keeps the existing thread. The new thread's
    // first lock waits until this method releases mutex_.
    if (!closed_ && !eventThread_.joinable()) eventThread_ = std::thread([this] { eventLoop(); });
}

PtpTransactionResult PtpIpTransport::transact(const PTPOperationRequest& request,
                                              const std::optional<ByteBuffer>& dataOut,
                                              std::chrono::milliseconds timeout) {
    {
        // Held for the check only, so close() can take mutex_ and shut the channel down while a
        // transaction is running.
        std::lock_guard lock(mutex_);
        if (closed_) return PtpTransactionResult::failed("the connection is closed", false);
    }
    PtpTransactionResult result = runPtpIpTransaction(*command_, request, dataOut, Clock::now() + timeout);
    if (!result.transportUsable) lost(result.failure);
    return result;
}

void PtpIpTransport::eventLoop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
        }
        std::string why;
        // The one-second slices bound how long the loop goes without looking at closed_. A quiet
        // channel is normal, so only the time-out text leads to another round.
        auto packet = event_->receive(Clock::now() + std::chrono::seconds(1), why);
        if (!packet) {
            if (why == kTcpTimeoutText) continue;
            lost(why);
            return;
        }
        if (packet->type == PtpIpPacketType::ProbeRequest) {
            event_->send(encodePtpIpPacket(PtpIpPacketType::ProbeResponse, {}), Clock::now() + std::chrono::seconds(1));
            continue;
        }
        auto container = ptpIpEventToContainer(*packet);
        if (!container) {
            lost("unexpected packet on the event channel");
            return;
        }
        EventHandler handler;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and called outside it, since a handler that calls close()
            // would otherwise deadlock on mutex_.
            handler = onEvent_;
        }
        if (handler) handler(std::move(*container));
    }
}

void PtpIpTransport::lost(const std::string& why) {
    LostHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // Taking the handler out under the lock means that when a transaction and the event thread
        // fail together, only one of them reports the loss.
        handler = std::exchange(onLost_, nullptr);
    }
    command_->shutdown();
    event_->shutdown();
    if (handler) handler(why);
}

void PtpIpTransport::close() {
    {
        std::lock_guard lock(mutex_);
        // Set before the shutdowns, so the read errors they provoke find closed_ in lost() and are
        // not reported as a lost connection.
        closed_ = true;
        onLost_ = nullptr;
        onEvent_ = nullptr;
    }
    command_->shutdown();
    event_->shutdown();
    if (eventThread_.joinable()) {
        // close() runs on the event thread when a handler calls it, and a thread cannot join
        // itself.
        if (eventThread_.get_id() == std::this_thread::get_id())
            eventThread_.detach();
        else
            eventThread_.join();
    }
}

} // namespace lumeport
