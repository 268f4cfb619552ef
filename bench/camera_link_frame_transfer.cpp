// Time to carry one live-view frame (a 384-byte header and a 300 KB JPEG)
// through the transport framing: the PTP/IP transaction reading the
// camera's packets from memory, and the USB transaction reassembling
// 512-byte packets from in-memory endpoints.
#include "platform/ptpip/ptpip_transaction.h"
#include "platform/usb/usb_ptp_transaction.h"
#include "support/fake_usb_endpoints.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace lumeport;

// 384 + 307200 = 307584 bytes.
constexpr std::size_t kFrameSize = 384 + 300 * 1024;

std::vector<std::uint8_t> frame() {
    std::vector<std::uint8_t> bytes(kFrameSize);
    // 31 is odd, so the low byte takes all 256 values before it repeats: 0, 31, 62 and so on.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    return bytes;
}

// Replays a fixed byte stream as the camera's side of the command channel.
class ReplayChannel final : public PtpIpChannel {
public:
    // Keeps a reference, so the stream must outlive the channel. The read position lives here,
    // which is why each iteration needs a new channel.
    explicit ReplayChannel(const std::vector<std::uint8_t>& stream) : stream_(stream) {}
    bool send(std::span<const std::uint8_t>, Clock::time_point) override { return true; }
    std::optional<PtpIpPacket> receive(Clock::time_point, std::string& why) override {
        for (;;) {
            // Packets already buffered are handed out before more bytes are fed, since one read
            // can complete several. The end is reported once the stream is used up and no whole
            // packet remains.
            if (auto packet = reader_.next()) return packet;
            if (offset_ == stream_.size()) {
                why = "end";
                return std::nullopt;
            }
            // Socket reads of 64 KiB, as the TCP channel does.
            const std::size_t n = std::min<std::size_t>(64 * 1024, stream_.size() - offset_);
            // Packet headers shift the payload against the 64 KiB reads, so a packet can straddle
            // two of them and the reader has to keep the partial one.
            reader_.feed(std::span(stream_).subspan(offset_, n));
            offset_ += n;
        }
    }

private:
    const std::vector<std::uint8_t>& stream_;
    std::size_t offset_ = 0;
    PtpIpPacketReader reader_;
};

void PtpIpFrameTransaction(benchmark::State& state) {
    const auto data = frame();
    // The stream announces the total length, then carries the data and the response, all under
    // transaction 1 like the request below.
    std::vector<std::uint8_t> stream = encode(PtpIpStartData{1, data.size()});
    for (std::size_t offset = 0; offset < data.size(); offset += 64 * 1024) {
        const std::size_t n = std::min<std::size_t>(64 * 1024, data.size() - offset);
        // The last chunk is marked as the end: 307584 bytes make four Data packets of 65536 and an
        // EndData packet of 45440.
        const auto type = offset + n == data.size() ? PtpIpPacketType::EndData : PtpIpPacketType::Data;
        const auto chunk = encodeDataChunk(type, 1, std::span(data).subspan(offset, n));
        stream.insert(stream.end(), chunk.begin(), chunk.end());
    }
    const auto response = encodeOperationBlock(PtpIpPacketType::OperationResponse, PTPContainerBlock{0x2001, 1, {}});
    stream.insert(stream.end(), response.begin(), response.end());

    for (auto _ : state) {
        ReplayChannel channel(stream);
        auto result = runPtpIpTransaction(channel, PTPOperationRequest(0x9428, 1, {}), std::nullopt,
                                          PtpIpChannel::Clock::now() + std::chrono::seconds(1));
        benchmark::DoNotOptimize(result.dataIn.data());
        // Compares the size alone; the content is not checked.
        if (result.dataIn.size() != data.size()) state.SkipWithError("frame lost");
    }
    // Counts the frame's bytes without packet headers, so both transports' rates refer to the same
    // payload.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(PtpIpFrameTransaction)->Unit(benchmark::kMicrosecond);

void UsbFrameTransaction(benchmark::State& state) {
    const auto data = frame();
    const auto container = encodePTPDataContainer(0x9428, 1, data);
    const auto response = encodePTPBlock(PTPContainerType::Response, PTPContainerBlock{0x2001, 1, {}});
    for (auto _ : state) {
        // Filling the endpoints is setup and stays out of the measured time. It is repeated
        // because a transaction consumes what was queued.
        state.PauseTiming();
        FakeUsbEndpoints endpoints(512);
        // With its 12-byte header the container is 307596 bytes: 600 full packets of 512 and a
        // last one of 396. The data must be queued before the response, the order in which the
        // transaction reads them.
        endpoints.cameraSends(container);
        endpoints.cameraSends(response);
        state.ResumeTiming();
        auto result =
            runUsbTransaction(endpoints, PTPOperationRequest(0x9428, 1, {}), std::nullopt, std::chrono::seconds(1));
        benchmark::DoNotOptimize(result.dataIn.data());
        if (result.dataIn.size() != data.size()) state.SkipWithError("frame lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(UsbFrameTransaction)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
