/*
 * Exercises the camera-facing protocol code without a network, from endpoint text through packet
 * reassembly to whole transactions. A transaction test first queues the camera's bytes in a
 * StreamChannel, then calls run, which passes the channel to runPtpIpTransaction; the transaction
 * pulls its answers through receive while its own packets collect in sent. The answers are fixed
 * before the request goes out, so the transaction ids in the queued bytes have to match the
 * request by hand. Most expected packets come from the project's own encoders, while the event,
 * string and broken-length checks spell out their bytes.
 */
#include "platform/ptpip/ptpip_endpoint.h"
#include "platform/ptpip/ptpip_transaction.h"

#include <gtest/gtest.h>

#include <deque>

namespace lumeport {
namespace {

// A channel fed from a byte stream, as a socket would be: the bytes pass
// through a packet reader; when they run out the receive times out.
class StreamChannel final : public PtpIpChannel {
public:
    // Appends without keeping packet borders; receive has to find them again from the length
    // fields, as it would on a socket.
    void cameraSends(const std::vector<std::uint8_t>& bytes) {
        stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    }

    // Ignores the deadline and copies the packet, because the span only borrows the caller's
    // bytes.
    bool send(std::span<const std::uint8_t> packet, Clock::time_point) override {
        sent.emplace_back(packet.begin(), packet.end());
        return true;
    }
    // The deadline is not looked at: an empty stream counts as a timeout at once, so the cases in
    // which the camera falls silent cost no waiting time.
    std::optional<PtpIpPacket> receive(Clock::time_point, std::string& why) override {
        // Hand the reader a few bytes at a time to exercise reassembly.
        for (;;) {
            // Ask the reader before feeding it. One chunk can finish a packet and also complete
            // the next, and packets already buffered must still come out after the stream has run
            // dry.
            if (auto packet = reader_.next()) return packet;
            // A broken reader yields no further packets. Without this check the loop would drain
            // the stream and report a timeout in place of the real reason.
            if (reader_.isBroken()) {
                why = "broken";
                return std::nullopt;
            }
            if (stream_.empty()) {
                why = "no answer in time";
                return std::nullopt;
            }
            // Five bytes are fewer than the eight-byte packet header, so even the header arrives
            // split. The minimum covers the tail: a 12-byte packet is fed as 5, 5 and 2 bytes.
            const std::size_t n = std::min<std::size_t>(5, stream_.size());
            std::vector<std::uint8_t> chunk(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
            stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
            reader_.feed(chunk);
        }
    }

    // One entry for each send call, in call order, so a test can check the sequence of packets by
    // index.
    std::vector<std::vector<std::uint8_t>> sent;

private:
    std::deque<std::uint8_t> stream_;
    // The limit of 1 MiB lies above what the valid packets here need and below the length
    // 0x7FFFFFFF used in the oversized case, which therefore breaks the reader.
    PtpIpPacketReader reader_{1024 * 1024};
};

std::vector<std::uint8_t> response(std::uint32_t tid, std::uint16_t code = 0x2001,
                                   std::vector<std::uint32_t> parameters = {}) {
    return encodeOperationBlock(PtpIpPacketType::OperationResponse,
                                PTPContainerBlock{code, tid, std::move(parameters)});
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The deadline is already due when the transaction starts, which StreamChannel does not mind. The
// default maxData of 4096 is the limit that the oversized data cases below are built around.
PtpTransactionResult run(StreamChannel& channel, const PTPOperationRequest& request,
                         const std::optional<ByteBuffer>& dataOut = std::nullopt, std::size_t maxData = 4096) {
    return runPtpIpTransaction(channel, request, dataOut, PtpIpChannel::Clock::now(), maxData);
}

TEST(PtpIpEndpointTest, ParsesHostAndPortAndRejectsTheRest) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        std::uint16_t port;
    };
    // A missing port becomes 15740, while an empty port, 0 and 70000, which does not fit in 16
    // bits, are refused. The brackets around an IPv6 address are not part of the host. Equal
    // addresses must give equal text: letters go to lower case and 0:0::0001 shortens to ::1. An
    // address without the scheme is refused as well.
    for (const Case& c : {Case{"ptpip://127.0.0.1", true, "127.0.0.1", 15740},
                          Case{"ptpip://camera.local:1234/", true, "camera.local", 1234},
                          Case{"ptpip://[::1]:15741", true, "::1", 15741}, Case{"ptpip://[::1]", true, "::1", 15740},
                          Case{"http://127.0.0.1", false, "", 0}, Case{"ptpip://", false, "", 0},
                          Case{"ptpip://host:0", false, "", 0}, Case{"ptpip://host:70000", false, "", 0},
                          Case{"ptpip://host:12ab", false, "", 0}, Case{"ptpip://host:", false, "", 0},
                          Case{"ptpip://[::1", false, "", 0}, Case{"ptpip://user@host", false, "", 0},
                          // Spellings of one address give one text.
                          Case{"ptpip://Camera.LOCAL", true, "camera.local", 15740},
                          Case{"ptpip://[0:0::0001]:15740", true, "::1", 15740},
                          Case{"ptpip://[fe80::1%eth0]", true, "fe80::1%eth0", 15740},
                          // What a typing slip makes of a host.
                          Case{"ptpip://bad_host", false, "", 0}, Case{"ptpip://999.1.2.3", false, "", 0},
                          Case{"ptpip://192.168.1", false, "", 0}, Case{"ptpip://-camera", false, "", 0},
                          Case{"ptpip://a..b", false, "", 0}, Case{"ptpip://host name", false, "", 0},
                          Case{"ptpip://host:1:2", false, "", 0}, Case{"ptpip://[::1]x", false, "", 0},
                          Case{"ptpip://[zz::1]", false, "", 0}, Case{"ptpip://[::1]:", false, "", 0},
                          Case{"ptpip://[fe80::1%]", false, "", 0}, Case{"192.0.2.10", false, "", 0}}) {
        SCOPED_TRACE(c.text);
        auto endpoint = PtpIpEndpoint::parse(c.text);
        // Has to be an ASSERT: the lines below dereference the endpoint when the case is valid.
        ASSERT_EQ(endpoint.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(endpoint->host, c.host);
            EXPECT_EQ(endpoint->port, c.port);
            EXPECT_NE(endpoint->locationID() & 0x80000000u, 0u);
        }
    }
}

TEST(PtpIpEndpointTest, ListsSplitOnCommasAndSpacesAndReportWhatDidNotParse) {
    std::vector<std::string> rejected;
    // Mixes the separators on purpose: a leading space, a comma, a space and two trailing commas.
    // The empty pieces between them count neither as endpoints nor as rejected entries.
    auto endpoints = PtpIpEndpoint::parseList(" ptpip://127.0.0.1:1,ptpip://[::1] nonsense,,", &rejected);
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0].port, 1);
    EXPECT_EQ(endpoints[1].host, "::1");
    EXPECT_EQ(rejected, std::vector<std::string>{"nonsense"});
}

TEST(PtpIpPacketReaderTest, ReassemblesSplitPacketsAndRefusesImpossibleLengths) {
    PtpIpPacketReader reader(64);
    const auto a = encodePtpIpPacket(PtpIpPacketType::Event, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6});
    const auto b = encodePtpIpPacket(PtpIpPacketType::InitEventAck, {});
    const auto both = concat({a, b});
    // Three bytes do not even fill the four-byte length field, so the reader cannot know the
    // packet's size yet and must wait.
    reader.feed(std::span(both).first(3));
    EXPECT_FALSE(reader.next().has_value());
    // Delivers the rest of the 14-byte event (8 of header, 6 of payload) together with the whole
    // second packet, so two next calls must succeed without another feed.
    reader.feed(std::span(both).subspan(3));
    auto first = reader.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->type, PtpIpPacketType::Event);
    EXPECT_EQ(first->payload.size(), 6u);
    auto second = reader.next();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->type, PtpIpPacketType::InitEventAck);
    EXPECT_FALSE(reader.next().has_value());

    // The length field counts the eight-byte header too, so 0 and 7 are impossible. 65 is one more
    // than this reader's limit of 64, and 0xFFFFFFFF is the largest value the field can hold.
    for (std::uint32_t length : {0u, 7u, 65u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        PtpIpPacketReader bad(64);
        std::vector<std::uint8_t> bytes;
        appendLittleEndian<std::uint32_t>(bytes, length);
        appendLittleEndian<std::uint32_t>(bytes, 8);
        bad.feed(bytes);
        EXPECT_FALSE(bad.next().has_value());
        EXPECT_TRUE(bad.isBroken());
        // After a bad length the next packet border is unknown, so even a well-formed packet is
        // refused. The buffered size of 0 shows that a broken reader does not pile up the bytes it
        // is still fed.
        bad.feed(b);
        EXPECT_FALSE(bad.next().has_value());
        EXPECT_EQ(bad.bufferedSize(), 0u);
    }
}

TEST(PtpIpTransactionTest, DataOutPhaseAndResponse) {
    StreamChannel channel;
    channel.cameraSends(response(4, 0x2001, {7}));
    auto result = run(channel, PTPOperationRequest(0x1016, 4, {0xD1AC}), std::vector<std::uint8_t>{0x03});

    ASSERT_TRUE(result.response.has_value()) << result.failure;
    EXPECT_EQ(result.response->parameters, std::vector<std::uint32_t>{7});
    // Sending data takes three packets here: the request marked as data-out, the start announcing
    // one byte, and the end packet, which carries that byte itself. No separate Data packet is
    // expected for so small a payload.
    ASSERT_EQ(channel.sent.size(), 3u);
    EXPECT_EQ(channel.sent[0], encode(PtpIpOperationRequest{PtpIpDataPhase::Out, 0x1016, 4, {0xD1AC}}));
    EXPECT_EQ(channel.sent[1], encode(PtpIpStartData{4, 1}));
    EXPECT_EQ(channel.sent[2], encodeDataChunk(PtpIpPacketType::EndData, 4, std::vector<std::uint8_t>{0x03}));
}

TEST(PtpIpTransactionTest, DataInPhaseAcrossDataPacketsAndWithUnknownLength) {
    const std::vector<std::uint8_t> part1 = {1, 2, 3};
    const std::vector<std::uint8_t> part2 = {4, 5};
    // The announced 5 equals the 3 + 2 bytes that follow. With the unknown length there is no
    // total to compare with, and the EndData packet alone marks the end.
    for (std::uint64_t announced : {std::uint64_t{5}, kPtpIpUnknownDataLength}) {
        SCOPED_TRACE(announced);
        StreamChannel channel;
        channel.cameraSends(
            concat({encode(PtpIpStartData{9, announced}), encodeDataChunk(PtpIpPacketType::Data, 9, part1),
                    encodeDataChunk(PtpIpPacketType::EndData, 9, part2), response(9)}));
        auto result = run(channel, PTPOperationRequest(0x1001, 9, {}));
        ASSERT_TRUE(result.response.has_value()) << result.failure;
        EXPECT_EQ(result.dataIn, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(channel.sent[0], encode(PtpIpOperationRequest{PtpIpDataPhase::NoneOrIn, 0x1001, 9, {}}));
    }
}

TEST(PtpIpTransactionTest, InconsistentAnswersEndWithoutResponseAndBreakTheStream) {
    const std::vector<std::uint8_t> two = {1, 2};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
    };
    // The streams answer transaction 1 under the 4096-byte limit. An announcement of 1u << 20
    // exceeds it outright; without an announcement, 4000 + 200 = 4200 bytes pass it on the second
    // packet. PTP allows five response parameters, so six are refused. Several streams end with a
    // valid response(1): code that merely skipped the bad packet would reach it and succeed, and
    // the test would notice.
    const std::vector<Case> cases = {
        {"silence", {}},
        {"response of another transaction", response(8)},
        {"response with six parameters", response(1, 0x2001, {1, 2, 3, 4, 5, 6})},
        {"data before start", concat({encodeDataChunk(PtpIpPacketType::EndData, 1, two), response(1)})},
        {"start of another transaction", concat({encode(PtpIpStartData{2, 2}), response(1)})},
        {"announced data over the limit", encode(PtpIpStartData{1, 1u << 20})},
        {"more data than announced",
         concat({encode(PtpIpStartData{1, 1}), encodeDataChunk(PtpIpPacketType::EndData, 1, two)})},
        {"less data than announced",
         concat({encode(PtpIpStartData{1, 3}), encodeDataChunk(PtpIpPacketType::EndData, 1, two), response(1)})},
        {"unbounded data past the limit",
         concat({encode(PtpIpStartData{1, kPtpIpUnknownDataLength}),
                 encodeDataChunk(PtpIpPacketType::Data, 1, std::vector<std::uint8_t>(4000)),
                 encodeDataChunk(PtpIpPacketType::Data, 1, std::vector<std::uint8_t>(200))})},
        {"data phase that never ends",
         concat({encode(PtpIpStartData{1, 100}), encodeDataChunk(PtpIpPacketType::Data, 1, two)})},
        {"response inside the data phase",
         concat({encode(PtpIpStartData{1, 4}), encodeDataChunk(PtpIpPacketType::Data, 1, two), response(1)})},
        {"second start of data", concat({encode(PtpIpStartData{1, 0}), encodeDataChunk(PtpIpPacketType::EndData, 1, {}),
                                         encode(PtpIpStartData{1, 0})})},
        {"cancel", encodePtpIpPacket(PtpIpPacketType::Cancel, std::vector<std::uint8_t>{1, 0, 0, 0})},
        {"unknown packet type", encodePtpIpPacket(static_cast<PtpIpPacketType>(99), {})},
        {"truncated start data", encodePtpIpPacket(PtpIpPacketType::StartData, two)},
        {"oversized packet length", std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x7F, 7, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamChannel channel;
        channel.cameraSends(c.stream);
        auto result = run(channel, PTPOperationRequest(0x1001, 1, {}));
        EXPECT_FALSE(result.response.has_value());
        // The caller must not reuse the connection after any of these endings, since bytes of the
        // failed exchange could still arrive and be taken for the next answer.
        EXPECT_FALSE(result.transportUsable);
        EXPECT_FALSE(result.failure.empty());
    }
}

TEST(PtpIpTransactionTest, EventsBecomeUsbEventContainers) {
    PtpIpPacket packet{PtpIpPacketType::Event, {}};
    // Little-endian fields: event code 0x4006, transaction id 0xFFFFFFFF and one parameter,
    // 0xD1AC.
    packet.payload = {0x06, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xAC, 0xD1, 0, 0};
    auto container = ptpIpEventToContainer(packet);
    ASSERT_TRUE(container.has_value());
    // The USB form puts six bytes in front, the total length 16 (6 + 10) and the container type 4
    // for an event; the ten payload bytes then follow unchanged.
    EXPECT_EQ(*container,
              (std::vector<std::uint8_t>{16, 0, 0, 0, 4, 0, 0x06, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xAC, 0xD1, 0, 0}));

    packet.payload.resize(6 + 16); // four parameters
    EXPECT_FALSE(ptpIpEventToContainer(packet).has_value());
    // One byte short of the six that the event code and transaction id take up.
    packet.payload.resize(5);
    EXPECT_FALSE(ptpIpEventToContainer(packet).has_value());
}

TEST(PtpIpPacketTest, HandshakeNamesRoundTripAndUnterminatedNamesAreRefused) {
    PtpIpInitCommandAck ack;
    ack.connectionNumber = 3;
    ack.guid[0] = 0x42;
    ack.friendlyName = "Y 8";
    std::vector<std::uint8_t> bytes = encode(ack);
    PtpIpPacketReader reader;
    reader.feed(bytes);
    auto packet = reader.next();
    ASSERT_TRUE(packet.has_value());
    auto decoded = decodeInitCommandAck(*packet);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->connectionNumber, 3u);
    EXPECT_EQ(decoded->guid[0], 0x42);
    EXPECT_EQ(decoded->friendlyName, "Y 8");

    // Remove the terminating NUL unit: the name runs into the version field.
    packet->payload.erase(packet->payload.end() - 6, packet->payload.end() - 4);
    // The four version bytes go too, since a zero unit among them could pass for the missing
    // terminator. The payload now ends right after the name's last character.
    packet->payload.resize(packet->payload.size() - 4);
    EXPECT_FALSE(decodeInitCommandAck(*packet).has_value());

    // A surrogate pair decodes to its character, a lone surrogate to U+FFFD.
    std::size_t length = 0;
    // As little-endian units: D83D DE00 is the pair for U+1F600, D800 stands alone, then 0041 and
    // the terminator. The unit after the lone surrogate must survive as the letter A and not be
    // swallowed as its second half.
    const std::vector<std::uint8_t> units = {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8, 0x41, 0x00, 0x00, 0x00};
    // The literal is split before the A because a hex escape takes in every hex digit that
    // follows, and A is one.
    EXPECT_EQ(decodeUtf16String(units, 0, length), "\xF0\x9F\x98\x80\xEF\xBF\xBD"
                                                   "A");
    // The length reports the bytes consumed, terminator included: five units, 10 bytes. A caller
    // can go on reading from there.
    EXPECT_EQ(length, units.size());
}

} // namespace
} // namespace lumeport
