/*
 * Checks PTP over USB at several levels: whole transactions over fake endpoints, the container
 * reader fed with single transfers, the check of event containers, and the transport that claims
 * the interface and reads events. It also covers the numbers given to attachment points. In the
 * transaction tests the camera's answers are queued before the transaction runs, and what the host
 * sent is read from outTransfers afterwards. The fake endpoints use 64-byte packets, and the
 * payload sizes are chosen around that boundary, counting the 12-byte container header.
 */
#include "platform/usb/usb_container_reader.h"
#include "platform/usb/usb_location.h"
#include "platform/usb/usb_ptp_transaction.h"
#include "platform/usb/usb_ptp_transport.h"
#include "support/fake_usb_endpoints.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <numeric>

namespace lumeport {
namespace {

using namespace std::chrono_literals;

// Fills the payload with 3, 10, 17 and so on, modulo 256. As 7 is odd, 256 bytes in a row all
// differ, so data shifted by one 64-byte packet does not compare equal.
std::vector<std::uint8_t> payloadOf(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

std::vector<std::uint8_t> okResponse(std::uint32_t tid, std::vector<std::uint32_t> parameters = {})
{
    return encodePTPBlock(PTPContainerType::Response, PTPContainerBlock{0x2001, tid, std::move(parameters)});
}

// The fixed parameter makes each command container 16 bytes long, well short of a packet, so the
// command itself needs no zero-length packet.
PTPOperationRequest operation(std::uint16_t code, std::uint32_t tid)
{
    return PTPOperationRequest(code, tid, {0xD1AC});
}

TEST(UsbPtpTransactionTest, DataInPhasesOfManyPacketsAndExactMultiplesArriveWhole)
{
    // 64-byte packets: containers of 12 + payload bytes. 52 and 116 fill
    // their last packet (a zero-length packet follows); 300000 takes more
    // than one read.
    for (std::size_t payload : {0u, 1u, 52u, 116u, 200u, 300000u}) {
        SCOPED_TRACE(payload);
        FakeUsbEndpoints endpoints(64);
        const auto data = payloadOf(payload);
        endpoints.cameraSends(encodePTPDataContainer(0x1015, 5, data));
        endpoints.cameraSends(okResponse(5, {9}));

        PtpTransactionResult result = runUsbTransaction(endpoints, operation(0x1015, 5), std::nullopt, 1s);

        ASSERT_TRUE(result.response.has_value()) << result.failure;
        EXPECT_EQ(result.response->responseCode, 0x2001);
        EXPECT_EQ(result.response->parameters, std::vector<std::uint32_t>{9});
        // With payload 0 the data container is a bare header: dataIn must be empty and the
        // response must still be found behind it.
        EXPECT_EQ(result.dataIn, data);
        EXPECT_TRUE(result.transportUsable);
        const auto sent = endpoints.outTransfers();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], encodePTPBlock(PTPContainerType::Command, PTPContainerBlock{0x1015, 5, {0xD1AC}}));
    }
}

TEST(UsbPtpTransactionTest, DataOutFillingItsLastPacketIsFollowedByAZeroLengthPacket)
{
    struct Case {
        std::size_t payload;
        bool zeroLengthPacket;
    };
    // With the header these are 13, 64, 112 and 128 bytes. Only 64 and 128 are multiples of the
    // packet size, where the camera could not tell from a short packet that the data has ended.
    for (const Case c : {Case{1, false}, Case{52, true}, Case{100, false}, Case{116, true}}) {
        SCOPED_TRACE(c.payload);
        FakeUsbEndpoints endpoints(64);
        endpoints.cameraSends(okResponse(2));
        const auto data = payloadOf(c.payload);

        PtpTransactionResult result = runUsbTransaction(endpoints, operation(0x1016, 2), data, 1s);

        ASSERT_TRUE(result.response.has_value()) << result.failure;
        const auto sent = endpoints.outTransfers();
        // The command and the data are one transfer each; the zero-length packet counts as a
        // third, empty one.
        ASSERT_EQ(sent.size(), c.zeroLengthPacket ? 3u : 2u);
        EXPECT_EQ(sent[1], encodePTPDataContainer(0x1016, 2, data));
        if (c.zeroLengthPacket) {
            EXPECT_TRUE(sent[2].empty());
        }
    }
}

TEST(UsbPtpTransactionTest, SilenceEndsTheTransactionWithoutResponse)
{
    FakeUsbEndpoints endpoints(64);
    // The data phase announces 500 bytes but only one packet comes.
    auto container = encodePTPDataContainer(0x9428, 3, payloadOf(500));
    // Cuts the 512-byte container to one full packet. A shorter packet would end the transfer,
    // whereas a full one leaves the host waiting for the other 448 bytes until the 50 ms run out.
    container.resize(64);
    endpoints.cameraSendsPacket(container);

    PtpTransactionResult result = runUsbTransaction(endpoints, operation(0x9428, 3), std::nullopt, 50ms);

    EXPECT_FALSE(result.response.has_value());
    // The 52 payload bytes that did arrive are not handed out as if they were the whole data.
    EXPECT_TRUE(result.dataIn.empty());
    EXPECT_FALSE(result.transportUsable);
}

// Builds a container whose announced length need not match its real size: length goes into the
// first field, while size is the number of bytes present, padded with 0xAB. header(14, 2, 1, 20)
// announces 14 bytes and carries 20. A size below 12 would cut into the header.
std::vector<std::uint8_t> header(std::uint32_t length, std::uint16_t type, std::uint32_t tid, std::size_t size = 12)
{
    std::vector<std::uint8_t> bytes;
    appendLittleEndian<std::uint32_t>(bytes, length);
    appendLittleEndian<std::uint16_t>(bytes, type);
    appendLittleEndian<std::uint16_t>(bytes, 0x1015);
    appendLittleEndian<std::uint32_t>(bytes, tid);
    bytes.resize(size, 0xAB);
    return bytes;
}

TEST(UsbContainerReaderTest, InconsistentTransfersBreakTheTransaction)
{
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> transfers;
    };
    // Type 2 is data and type 3 a response, and the reader below expects transaction 1. Some sizes
    // sit just past a limit: 36 bytes are a header and six parameters where PTP allows five, 14
    // bytes leave half a parameter, and 16 plus 8 bytes exceed the announced 20.
    const std::vector<Case> cases = {
        {"short transfer", {{1, 2, 3}}},
        {"length below header", {header(4, 2, 1)}},
        {"data phase over the limit", {header(0xFFFFFFFF, 2, 1)}},
        {"other transaction", {header(12, 3, 2)}},
        {"unknown container type", {header(12, 9, 1)}},
        {"more data than announced in one transfer", {header(14, 2, 1, 20)}},
        {"more data than announced later", {header(20, 2, 1, 16), std::vector<std::uint8_t>(8, 0)}},
        {"zero-length packet inside data", {header(40, 2, 1, 16), {}}},
        {"response length differs from transfer", {header(16, 3, 1, 20)}},
        {"response with six parameters", {header(36, 3, 1, 36)}},
        {"response with a broken parameter", {header(14, 3, 1, 14)}},
        {"second data phase", {header(12, 2, 1), header(12, 2, 1)}},
        {"endless zero-length packets", {{}, {}, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UsbContainerReader reader(1, 1024 * 1024);
        for (const auto& transfer : c.transfers)
            reader.feed(transfer);
        // Each case must end as broken, with neither a response nor the data collected up to then
        // handed out.
        EXPECT_EQ(reader.status(), UsbContainerReader::Status::Broken);
        EXPECT_FALSE(reader.response().has_value());
        EXPECT_TRUE(reader.dataIn().empty());
    }
}

TEST(UsbContainerReaderTest, AResponseInTheTransferThatEndsTheDataPhaseIsAccepted)
{
    // A data phase of whole packets without the zero-length packet: the
    // response follows in the same transfer, at its start or its end.
    const std::vector<std::uint8_t> payload(116, 0x5A); // 128 bytes with the header
    const auto data = encodePTPDataContainer(0x1015, 1, payload);
    const auto response = encodePTPBlock(PTPContainerType::Response, PTPContainerBlock{0x2001, 1, {}});
    auto joined = data;
    joined.insert(joined.end(), response.begin(), response.end());
    // The joined bytes are 128 of data and 12 of response. The first case delivers all 140 in one
    // transfer; the second splits at 64, so its second transfer holds the last 64 data bytes
    // followed by the response.
    const std::vector<std::vector<std::vector<std::uint8_t>>> cases = {
        {joined},
        {std::vector(joined.begin(), joined.begin() + 64), std::vector(joined.begin() + 64, joined.end())},
    };
    for (const auto& transfers : cases) {
        UsbContainerReader reader(1, 1024);
        for (const auto& transfer : transfers)
            reader.feed(transfer);
        ASSERT_EQ(reader.status(), UsbContainerReader::Status::Complete) << reader.failure();
        EXPECT_EQ(reader.dataIn(), payload);
        EXPECT_EQ(reader.response()->responseCode, 0x2001);
    }
    // Bytes after the data that are no whole response still break it.
    auto trailing = data;
    // Thirteen bytes are enough for a header, but the first four announce a length of 0x04030201,
    // so they cannot pass as a response.
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    UsbContainerReader reader(1, 1024);
    reader.feed(trailing);
    EXPECT_EQ(reader.status(), UsbContainerReader::Status::Broken);
}

TEST(UsbLocationTest, EveryAttachmentPointGetsItsOwnNumber)
{
    const std::uint8_t port2[] = {2};
    const std::uint8_t port24[] = {2, 4};
    const std::uint8_t port16[] = {16};
    const std::uint8_t port17[] = {17};
    const std::uint8_t deep[] = {1, 2, 3, 4, 5, 6, 7};
    // Where the classic number fits it is kept.
    EXPECT_EQ(usbLocationID(1, port2), 0x01200000u);
    // The bus is the top byte, and each port takes one hex digit from the left: bus 3 with ports 2
    // and 4 gives 0x03240000.
    EXPECT_EQ(usbLocationID(3, port24), 0x03240000u);
    // Most of these do not fit that scheme: ports 16 and 17 need more than one hex digit, seven
    // ports more than the six digits available, and bus 200 would set the top bit. Bus 72 is here
    // because 200 with its top bit dropped is 72, so simply masking that bit would give two points
    // the same number.
    const std::uint32_t ids[] = {usbLocationID(3, port16), usbLocationID(3, port17), usbLocationID(200, port2),
                                 usbLocationID(72, port2), usbLocationID(1, deep), usbLocationID(1, port2)};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(ids[i] & 0x80000000u, 0u);
        for (std::size_t j = i + 1; j < std::size(ids); ++j)
            EXPECT_NE(ids[i], ids[j]) << i << " and " << j;
    }
    // The same point keeps its number.
    EXPECT_EQ(usbLocationID(3, port16), ids[0]);
}

TEST(UsbContainerReaderTest, EventContainersAreCheckedBeforeDelivery)
{
    const auto event = encodePTPBlock(PTPContainerType::Event, PTPContainerBlock{0x4006, 0, {0xD1AC}});
    EXPECT_EQ(usbEventContainer(event), event);
    auto wrongLength = event;
    // Announces 20 bytes where the container has 16.
    wrongLength[0] = 20;
    EXPECT_FALSE(usbEventContainer(wrongLength).has_value());
    EXPECT_FALSE(usbEventContainer(header(12, 3, 0)).has_value());
    // 28 bytes hold four parameters, one more than a PTP event may carry.
    EXPECT_FALSE(usbEventContainer(header(28, 4, 0, 28)).has_value());
    EXPECT_FALSE(usbEventContainer(std::vector<std::uint8_t>(8, 0)).has_value());
}

TEST(UsbPtpTransportTest, EventsAreReadOnlyWhileASessionIsPreparedAndBusyInterfacesRefuse)
{
    auto endpoints = std::make_shared<FakeUsbEndpoints>(64);
    bool busy = true;
    int releases = 0;
    // The claim callback returns nullopt on success. The true in its failure is what
    // heldByAnotherProcess is expected to report afterwards.
    UsbPtpTransport transport(
        endpoints,
        [&]() -> std::optional<UsbPtpTransport::ClaimFailure> {
            if (busy)
                return UsbPtpTransport::ClaimFailure{"held by another process", true};
            return std::nullopt;
        },
        [&] { ++releases; });
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> events;
    transport.start(
        [&](std::vector<std::uint8_t> event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
            changed.notify_all();
        },
        [](const std::string&) {});

    const auto event = encodePTPBlock(PTPContainerType::Event, PTPContainerBlock{0xC101, 0, {1, 2}});
    endpoints->cameraSendsEvent(event);
    EXPECT_EQ(transport.prepareSession(), "held by another process");
    EXPECT_TRUE(transport.heldByAnotherProcess());
    // Gives an event that was wrongly read time to arrive; without the pause the check below could
    // pass too early.
    std::this_thread::sleep_for(30ms);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(events.empty());
    }

    busy = false;
    EXPECT_EQ(transport.prepareSession(), std::nullopt);
    {
        std::unique_lock lock(mutex);
        // The event queued before the refused attempt must still be there and arrive now. The
        // assertion stops the test on a timeout, as events[0] would not exist.
        ASSERT_TRUE(changed.wait_for(lock, 2s, [&] { return !events.empty(); }));
        EXPECT_EQ(events[0], event);
    }
    transport.endSession();
    EXPECT_EQ(releases, 1);
    transport.close();
    // The interface was already released by endSession, so closing must not release it a second
    // time.
    EXPECT_EQ(releases, 1);
}

} // namespace
} // namespace lumeport
