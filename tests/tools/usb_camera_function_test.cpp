// The camera function's bulk-in writes as a FunctionFS front-end sends them
// on a real bus: the host sees container boundaries only from the packets,
// so a container of whole packets must be followed by a zero-length write
// (else the host's transfer runs on into the response), and no other
// container may be (else the host reads an empty transfer as the response).

#include "ptp/ptp_codes.h"
#include "ptp/ptp_container.h"
#include "sim_camera.h"
#include "usb_camera_function.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumeport::sim {
namespace {

constexpr std::size_t kWriteLimit = 2 * kBulkPacketSize;

class FunctionWrites {
public:
    explicit FunctionWrites(bool omitZeroLengthPacket)
        : camera_(SimConfig{}, SimScript{}), function_(camera_, faults(omitZeroLengthPacket), nullptr) {
        function_.attach();
    }

    // The writes that one transaction's answer takes.
    std::vector<std::vector<std::uint8_t>> transaction(std::uint16_t operation, std::vector<std::uint32_t> parameters) {
        function_.bulkOut(
            encodePTPBlock(PTPContainerType::Command, PTPContainerBlock{operation, ++transactionID_, parameters}));
        std::vector<std::vector<std::uint8_t>> writes;
        while (auto write = function_.bulkInWrite(kWriteLimit)) writes.push_back(*write);
        return writes;
    }

private:
    static UsbFaults faults(bool omit) {
        UsbFaults f;
        f.omitZeroLengthPacket = omit;
        return f;
    }
    SimCamera camera_;
    UsbCameraFunction function_;
    std::uint32_t transactionID_ = 0;
};

// Checks one answer with a data phase: the data container in writes of
// the limit but its last, the zero-length write where it belongs, then the
// response alone (12 bytes, a short packet that ends itself). True when the
// data container was a whole number of packets.
bool checkDataAnswer(const std::vector<std::vector<std::uint8_t>>& writes, bool omit) {
    EXPECT_FALSE(writes.empty());
    if (writes.empty() || writes.front().size() < kPTPContainerHeaderLength) return false;
    const std::size_t dataLength = readLittleEndianUnchecked<std::uint32_t>(writes.front(), 0);
    const bool wholePackets = dataLength % kBulkPacketSize == 0;
    std::size_t sent = 0;
    std::size_t i = 0;
    for (; i < writes.size() && sent < dataLength; ++i) {
        EXPECT_FALSE(writes[i].empty()) << "a zero-length write inside the data container";
        if (sent + writes[i].size() < dataLength) {
            EXPECT_EQ(writes[i].size(), kWriteLimit);
        }
        sent += writes[i].size();
    }
    EXPECT_EQ(sent, dataLength) << "a write ran past the data container";
    if (wholePackets && !omit) {
        EXPECT_TRUE(i < writes.size() && writes[i].empty()) << "no zero-length write after a container of "
                                                            << dataLength << " bytes";
        ++i;
    }
    EXPECT_EQ(writes.size(), i + 1) << "not the response alone after the data container of " << dataLength << " bytes";
    if (i < writes.size()) {
        EXPECT_EQ(writes[i].size(), kPTPContainerHeaderLength);
        if (writes[i].size() >= 6) {
            EXPECT_EQ(readLittleEndianUnchecked<std::uint16_t>(writes[i], 4),
                      static_cast<std::uint16_t>(PTPContainerType::Response));
        }
    }
    return wholePackets;
}

// Live-view frames vary in size from one to the next, so enough of them
// include containers that end on a packet boundary and many that do not.
TEST(UsbCameraFunctionWrites, AZeroLengthWriteEndsExactlyTheContainersOfWholePackets) {
    for (const bool omit : {false, true}) {
        SCOPED_TRACE(omit ? "zero-length packets omitted" : "zero-length packets sent");
        FunctionWrites camera(omit);
        ASSERT_EQ(camera.transaction(PTPOperationCode::OpenSession, {1}).size(), 1u);
        ASSERT_EQ(camera.transaction(PTPOperationCode::StartLiveView, {}).size(), 1u);
        int whole = 0;
        int other = 0;
        for (int frame = 0; frame < 20000 && (whole < 1 || other < 20); ++frame) {
            const bool wholePackets = checkDataAnswer(camera.transaction(PTPOperationCode::GetLiveViewImageEx, {}), omit);
            (wholePackets ? whole : other) += 1;
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GE(whole, 1) << "no frames of whole packets to tell";
        EXPECT_GE(other, 20);
    }
}

} // namespace
} // namespace lumeport::sim
