/*
 * Plays the simulated camera to one PTP/IP client after another, over a command and an event
 * connection. run() alternates handshake() and serve(); serve() sends due scripted events, checks
 * scripted disconnects, then waits briefly for a request, reads its data-out phase if it has one,
 * and passes the camera's answer back. A flood thread may write to the event channel meanwhile, so
 * both writers share one mutex. Script times restart with each connection, while the count of
 * answered operations and the used disconnects carry over to the next.
 */
#include "sim_server.h"

#include "ptp/ptp_codes.h"
#include "sim_log.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <thread>

namespace lumeport::sim {

namespace {

// Limits a data-out phase twice: by its announced length and by the bytes gathered so far.
constexpr std::size_t kMaxDataOut = 1024 * 1024;
// Largest payload of one data-in packet: 150000 bytes leave as two Data packets of 65536 and an
// EndData packet of 18928.
constexpr std::size_t kDataChunk = 64 * 1024;

std::int64_t msBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    // The cast truncates, so 49.9 ms counts as 49 and a step timed at 50 is not yet due.
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace

// Sends the script's event flood on the event channel from a thread of its
// own while the connection is served, in batches of events written at once.
class SimServer::EventFlooder {
public:
    // The thread keeps references to the channel and the mutex, so both must outlive this object;
    // the flood settings are copied.
    EventFlooder(const std::optional<SimScript::EventFlood>& flood, PtpIpSocketChannel& channel, std::mutex& mutex,
                 Clock::time_point connected)
    {
        if (!flood)
            return;
        thread_ = std::thread([this, flood = *flood, &channel, &mutex, connected] {
            constexpr int kBatch = 256;
            // Counts from 1 on each connection and advances even when a batch is not sent, so the
            // numbers a client sees can have gaps.
            std::uint32_t number = 0;
            std::vector<std::uint8_t> batch;
            while (!stop_) {
                const std::int64_t ms = msBetween(connected, Clock::now());
                // The end time is exclusive and looked at once per batch; a batch begun just
                // before it is still sent.
                if (flood.untilMs && ms >= *flood.untilMs)
                    return;
                if (ms < flood.fromMs) {
                    // Short naps instead of one long sleep let the destructor's stop flag be
                    // noticed before the flood begins.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                batch.clear();
                for (int i = 0; i < kBatch; ++i) {
                    const auto packet = encodeOperationBlock(
                        PtpIpPacketType::Event, PTPContainerBlock{flood.code, 0xFFFFFFFFu, {++number}});
                    batch.insert(batch.end(), packet.begin(), packet.end());
                }
                // Held for the whole batch, so a scripted event cannot land inside it; that event
                // may wait for the batch's send to finish or time out.
                std::lock_guard lock(mutex);
                // A client that stops reading makes this time out; the
                // flood goes on as long as the connection is served.
                if (channel.send(batch, Clock::now() + std::chrono::milliseconds(200)))
                    sent_ += kBatch;
            }
        });
    }
    ~EventFlooder()
    {
        // The flag must be set before the join, or a flood without an end time would never finish.
        // After the join sent_ has no other user and can be read without a lock.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
            std::fprintf(stderr, "event flood: %llu events sent\n", static_cast<unsigned long long>(sent_));
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::uint64_t sent_ = 0;
    std::thread thread_;
};

// The camera is kept by reference and must outlive the server. Each scripted disconnect gets one
// used flag, sized here once.
SimServer::SimServer(SimCamera& camera, std::unique_ptr<TcpListener> listener, std::FILE* log)
    : camera_(camera), listener_(std::move(listener)), log_(log), disconnectUsed_(camera.script().disconnects.size())
{
    // The bytes count up from 0xC0, so the camera presents the same GUID on every run.
    for (std::size_t i = 0; i < guid_.size(); ++i)
        guid_[i] = static_cast<std::uint8_t>(0xC0 + i);
}

void SimServer::run(const std::atomic<bool>& stop)
{
    while (!stop) {
        std::unique_ptr<PtpIpSocketChannel> command;
        std::unique_ptr<PtpIpSocketChannel> event;
        // A failed handshake costs only that client: the channels are released at the end of the
        // pass and the next one accepts again.
        if (!handshake(stop, command, event))
            continue;
        std::fprintf(stderr, "client connected: %s\n", command->peerText().c_str());
        serve(stop, *command, *event);
        std::fprintf(stderr, "client gone\n");
    }
}

bool SimServer::handshake(const std::atomic<bool>& stop, std::unique_ptr<PtpIpSocketChannel>& command,
                          std::unique_ptr<PtpIpSocketChannel>& event)
{
    std::unique_ptr<TcpStream> stream;
    // The short accept deadline lets stop be noticed within about 200 ms while no client comes.
    while (!stop && !stream)
        stream = listener_->accept(Clock::now() + std::chrono::milliseconds(200));
    if (!stream)
        return false;
    command = std::make_unique<PtpIpSocketChannel>(std::move(stream));
    std::string why;
    // One deadline covers the rest of the handshake, including the client's second TCP connection,
    // so a client that stalls holds the server for about five seconds at most.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    auto first = command->receive(deadline, why);
    if (!first)
        return false;
    auto request = decodeInitCommandRequest(*first);
    if (!request) {
        command->send(encodeInitFail(1), deadline);
        return false;
    }
    PtpIpInitCommandAck ack;
    // Numbers start at 1 and are used up even if a later handshake step fails. The client must
    // repeat this number on the event connection.
    ack.connectionNumber = ++connectionNumber_;
    ack.guid = guid_;
    ack.friendlyName = camera_.config().name;
    if (!command->send(encode(ack), deadline))
        return false;

    // The next connection accepted is taken as the event channel; only the number in its init
    // request ties it to this client.
    std::unique_ptr<TcpStream> eventStream = listener_->accept(deadline);
    if (!eventStream)
        return false;
    event = std::make_unique<PtpIpSocketChannel>(std::move(eventStream));
    auto init = event->receive(deadline, why);
    if (!init || decodeInitEventRequest(*init) != ack.connectionNumber) {
        event->send(encodeInitFail(1), deadline);
        return false;
    }
    return event->send(encodePtpIpPacket(PtpIpPacketType::InitEventAck, {}), deadline);
}

void SimServer::serve(const std::atomic<bool>& stop, PtpIpSocketChannel& command, PtpIpSocketChannel& event)
{
    camera_.connectionStarted();
    // Time zero for the events, timed disconnects, flood and the time handed to the camera.
    const auto connected = Clock::now();
    const auto& script = camera_.script();
    // Local to the connection, so a client that reconnects gets the scripted events again.
    std::vector<bool> eventSent(script.events.size(), false);
    std::mutex eventChannel;
    auto sendEvent = [&](std::uint16_t code, const std::vector<std::uint32_t>& parameters) {
        std::lock_guard lock(eventChannel);
        // The result is ignored: an event that cannot be sent does not end the connection by
        // itself.
        event.send(encodeOperationBlock(PtpIpPacketType::Event, PTPContainerBlock{code, 0xFFFFFFFFu, parameters}),
                   Clock::now() + std::chrono::seconds(2));
    };
    // Declared after the mutex and so destroyed before it: every return below joins the flood
    // thread while the mutex and the channel still exist.
    EventFlooder flooder(script.eventFlood, event, eventChannel, connected);
    // A timed disconnect falls due on its own; a counted one when the next
    // request arrives, so that every answer before it is delivered whole.
    auto disconnectDue = [&](bool requestArrived) {
        const std::int64_t ms = msBetween(connected, Clock::now());
        for (std::size_t i = 0; i < script.disconnects.size(); ++i) {
            const auto& d = script.disconnects[i];
            if (disconnectUsed_[i])
                continue;
            // With afterOperations 3, three requests are answered and the fourth triggers the
            // drop. The count spans connections; an entry with both conditions fires on whichever
            // is met first.
            if ((d.afterMs && ms >= *d.afterMs) ||
                (requestArrived && d.afterOperations && operationsAnswered_ >= *d.afterOperations)) {
                // One entry is used per drop. Two entries with afterOperations 0 therefore drop
                // the first request of two successive connections.
                disconnectUsed_[i] = true;
                return true;
            }
        }
        return false;
    };

    while (!stop) {
        const std::int64_t ms = msBetween(connected, Clock::now());
        // Events go out before the disconnect check, so one due at the same moment as a drop is
        // still sent first.
        for (std::size_t i = 0; i < script.events.size(); ++i) {
            if (!eventSent[i] && script.events[i].atMs <= ms) {
                eventSent[i] = true;
                sendEvent(script.events[i].code, script.events[i].parameters);
            }
        }
        if (disconnectDue(false)) {
            std::fprintf(stderr, "script: dropping the connection\n");
            return;
        }
        std::string why;
        // The 50 ms wait bounds how late a timed event or disconnect can be on an idle connection.
        auto packet = command.receive(Clock::now() + std::chrono::milliseconds(50), why);
        if (!packet) {
            // Only the reason text separates an idle timeout from a channel that can no longer be
            // used.
            if (why == kTcpTimeoutText)
                continue;
            return;
        }
        // A probe is answered without being logged, delayed or counted as an operation.
        if (packet->type == PtpIpPacketType::ProbeRequest) {
            command.send(encodePtpIpPacket(PtpIpPacketType::ProbeResponse, {}), Clock::now() + std::chrono::seconds(2));
            continue;
        }
        auto request = decodeOperationRequest(*packet);
        if (!request) {
            std::fprintf(stderr, "unexpected packet type %u on the command channel\n",
                         static_cast<unsigned>(packet->type));
            return;
        }
        std::optional<std::vector<std::uint8_t>> dataOut;
        // The payload follows the request on the same stream, so it has to be read before the next
        // request can be recognised.
        if (request->dataPhase == PtpIpDataPhase::Out) {
            dataOut.emplace();
            if (!receiveDataOut(command, request->transactionID, *dataOut))
                return;
        }
        // Checked after the payload is in, so the log entry holds all of it; the missing response
        // code marks a request left unanswered.
        if (disconnectDue(true)) {
            logOperation(request->code, request->transactionID, request->parameters, dataOut, std::nullopt);
            std::fprintf(stderr, "script: dropping the connection instead of answering\n");
            return;
        }
        // Matching delays add up: 100 ms for every operation and 50 ms for this one make 150 ms.
        // This thread's events and disconnects wait meanwhile, but the flood goes on.
        for (const auto& delay : script.delays) {
            if (!delay.operation || *delay.operation == request->code)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay.ms));
        }
        SimAnswer answer = camera_.handle(request->code, request->parameters, dataOut,
                                          msBetween(connected, Clock::now()));
        logOperation(request->code, request->transactionID, request->parameters, dataOut, answer.code);
        if (!sendAnswer(command, request->transactionID, answer))
            return;
        // Reached only once the whole answer was sent, so the time recorded is that of the send's
        // completion.
        if (const auto frame = camera_.takeServedFrame(); frameTimes_ && frame) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(frameTimes_, "%llu %lld\n", static_cast<unsigned long long>(*frame),
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            // Flushed line by line so that another process can follow the file while the server
            // runs.
            std::fflush(frameTimes_);
        }
        ++operationsAnswered_;
        for (const SimEvent& e : answer.events)
            sendEvent(e.code, e.parameters);
    }
}

bool SimServer::receiveDataOut(PtpIpSocketChannel& command, std::uint32_t tid, std::vector<std::uint8_t>& data)
{
    std::string why;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    auto startPacket = command.receive(deadline, why);
    auto start = startPacket ? decodeStartData(*startPacket) : std::nullopt;
    // An unknown length passes here and is limited only by the running total below.
    if (!start || start->transactionID != tid || (start->totalLength > kMaxDataOut && start->totalLength != kPtpIpUnknownDataLength))
        return false;
    for (;;) {
        auto packet = command.receive(deadline, why);
        auto chunk = packet ? decodeDataChunk(*packet) : std::nullopt;
        // The size is tested before appending, so the buffer never grows beyond the limit.
        if (!chunk || chunk->transactionID != tid || data.size() + chunk->bytes.size() > kMaxDataOut)
            return false;
        data.insert(data.end(), chunk->bytes.begin(), chunk->bytes.end());
        // EndData carries payload too, which is why its bytes are appended before the phase ends.
        if (packet->type == PtpIpPacketType::EndData)
            return true;
    }
}

bool SimServer::sendAnswer(PtpIpSocketChannel& command, std::uint32_t tid, const SimAnswer& answer)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    if (answer.dataIn) {
        const auto& data = *answer.dataIn;
        if (!command.send(encode(PtpIpStartData{tid, data.size()}), deadline))
            return false;
        std::size_t offset = 0;
        // The strict comparison leaves the last bytes for EndData: exactly 65536 bytes travel in
        // EndData alone, 65537 as one full Data packet and one byte, and an empty payload as an
        // empty EndData.
        while (data.size() - offset > kDataChunk) {
            if (!command.send(encodeDataChunk(PtpIpPacketType::Data, tid, std::span(data).subspan(offset, kDataChunk)),
                              deadline))
                return false;
            offset += kDataChunk;
        }
        if (!command.send(encodeDataChunk(PtpIpPacketType::EndData, tid, std::span(data).subspan(offset)), deadline))
            return false;
    }
    return command.send(
        encodeOperationBlock(PtpIpPacketType::OperationResponse, PTPContainerBlock{answer.code, tid, answer.parameters}),
        deadline);
}

void SimServer::logOperation(std::uint16_t code, std::uint32_t tid, const std::vector<std::uint32_t>& parameters,
                             const std::optional<std::vector<std::uint8_t>>& dataOut,
                             std::optional<std::uint16_t> response)
{
    // Times count from the server's creation, not from the connection, so they keep rising across
    // reconnects.
    writeSimOperation(log_, msBetween(started_, Clock::now()), connectionNumber_, code, tid, parameters, dataOut,
                      response);
}

} // namespace lumeport::sim
