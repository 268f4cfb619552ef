/*
 * Checks the byte layout of PTP operation requests, the reading of responses and events from
 * received bytes, the response code lookups and the printed form of the records. The reading tests
 * build their input with one helper whose filler fields count up from 1, so a parameter's value
 * shows which position it was read from. Responses and events share a 12-byte header but differ in
 * how many parameters they accept, hence separate length cases for the two.
 */
#include "ptp/ptp_event.h"
#include "ptp/ptp_operation_request.h"
#include "ptp/ptp_operation_response.h"
#include "ptp/ptp_response_code.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace lumeport {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A container of `length` bytes: the given code and transaction ID in the
// header, then 4-byte fields holding 1, 2, 3 ... cut off at `length`.
ByteBuffer container(std::size_t length, std::uint16_t code, std::uint32_t transactionID, std::uint16_t type = 3) {
    ByteBuffer data;
    appendLittleEndian(data, static_cast<std::uint32_t>(length));
    appendLittleEndian(data, type);
    appendLittleEndian(data, code);
    appendLittleEndian(data, transactionID);
    for (std::uint32_t value = 1; data.size() < length; ++value) appendLittleEndian(data, value);
    // Trims what the steps above overshoot. For length 18 the loop appends 1 and 2 and reaches 20
    // bytes, so the second field loses its upper half; for length 11 the loop never runs and the
    // header loses its last byte.
    data.resize(length);
    return data;
}

TEST(PTPOperationRequestTest, DeviceInfoRequestIsTheTwelveByteCommandContainer) {
    const PTPOperationRequest request(0x1001, {});
    EXPECT_THAT(request.commandBuffer(),
                ElementsAre(0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00));
}

TEST(PTPOperationRequestTest, ParametersFollowTheHeaderAndCountInTheLength) {
    // Two parameters make 12 + 2 * 4 = 20 bytes; a parameter of 0 still takes its slot, which puts
    // the 2 at offset 16.
    const ByteBuffer buffer = PTPOperationRequest(0x9201, {0, 2}).commandBuffer();
    ASSERT_EQ(buffer.size(), 20u);
    EXPECT_EQ(readLittleEndian<std::uint32_t>(buffer, 0), 20u);
    EXPECT_EQ(readLittleEndian<std::uint32_t>(buffer, 12), 0u);
    EXPECT_EQ(readLittleEndian<std::uint32_t>(buffer, 16), 2u);
}

TEST(PTPOperationResponseTest, LengthOfTheDataDecidesParametersAndRejection) {
    struct Case {
        std::size_t length;
        std::optional<std::size_t> parameterCount; // nullopt: no response
    };
    // The parameter count is (length - 12) / 4 with the remainder dropped: 18 gives 1 and 31 gives
    // 4. At 32 the five parameters are full, and 33 is refused outright although its extra byte
    // would not complete a sixth.
    const Case cases[] = {
        {0, std::nullopt}, {11, std::nullopt}, {12, 0},           {14, 0}, {15, 0}, {16, 1}, {18, 1}, {31, 4},
        {32, 5},           {33, std::nullopt}, {40, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        const auto response = PTPOperationResponse::fromData(container(c.length, 0x2019, 77));
        ASSERT_EQ(response.has_value(), c.parameterCount.has_value());
        if (!response) continue;
        EXPECT_EQ(response->responseCode, 0x2019);
        EXPECT_EQ(response->transactionID, 77u);
        ASSERT_EQ(response->parameters.size(), *c.parameterCount);
        for (std::size_t i = 0; i < response->parameters.size(); ++i) EXPECT_EQ(response->parameters[i], i + 1);
    }
}

TEST(PTPOperationResponseTest, ContainerLengthAndTypeFieldsAreNotTrusted) {
    ByteBuffer data = container(16, 0x2001, 5, /*type=*/0xBEEF);
    data[0] = 0xFF; // a length field claiming far more than there is
    const auto response = PTPOperationResponse::fromData(data);
    ASSERT_TRUE(response);
    // The changed low byte turns the claimed length from 16 into 255. One parameter comes out only
    // if the reader goes by the buffer's own 16 bytes.
    EXPECT_THAT(response->parameters, ElementsAre(1u));
    EXPECT_EQ(response->ptpResponseCode(), PTPResponseCode::PTPResponseCodeOK);
}

TEST(PTPOperationResponseTest, UnknownCodeStaysAsReceived) {
    const auto response = PTPOperationResponse::fromData(container(12, 0x1234, 0));
    ASSERT_TRUE(response);
    // The enum view folds an unlisted code into Unknown, so this raw field is where the received
    // number survives.
    EXPECT_EQ(response->responseCode, 0x1234);
    EXPECT_EQ(response->ptpResponseCode(), PTPResponseCode::PTPResponseCodeUnknown);
}

TEST(PTPEventTest, ParametersAreEveryCompleteFieldWithoutUpperBound) {
    EXPECT_FALSE(PTPEvent::fromData(container(11, 0x4008, 0)));
    EXPECT_THAT(PTPEvent::fromData(container(12, 0x4008, 0))->parameters, IsEmpty());
    EXPECT_THAT(PTPEvent::fromData(container(14, 0x4008, 0))->parameters, IsEmpty());
    EXPECT_THAT(PTPEvent::fromData(container(18, 0x4008, 0))->parameters, ElementsAre(1u));
    // (44 - 12) / 4 = 8 parameters, in a length that a response would refuse.
    EXPECT_EQ(PTPEvent::fromData(container(44, 0x4008, 0))->parameters.size(), 8u);
}

TEST(PTPEventTest, SixteenByteEventCarriesItsOwnField) {
    ByteBuffer data = container(12, 0xC101, 9);
    // Added after the header was written, so the length field still says 12 while the buffer holds
    // 16 bytes.
    appendLittleEndian(data, std::uint32_t{7});
    const auto event = PTPEvent::fromData(data);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->eventCode, 0xC101);
    EXPECT_EQ(event->transactionID, 9u);
    EXPECT_THAT(event->parameters, ElementsAre(7u));
}

TEST(PTPResponseCodeTest, ExactMappingIsAbsentOutsideTheTableWhileCatchAllIsNot) {
    // 0xA00C is the listed value of Unknown, so both lookups return that member for it. Only the
    // exact lookup tells it apart from an unlisted code such as 0x1234, which gives nullopt there
    // and Unknown from the catch-all.
    EXPECT_EQ(ptpResponseCodeWithRawValue(0xA00C), PTPResponseCode::PTPResponseCodeUnknown);
    EXPECT_EQ(ptpResponseCodeWithRawValue(0x1234), std::nullopt);
    EXPECT_EQ(ptpResponseCodeFromRawValue(0xA00C), PTPResponseCode::PTPResponseCodeUnknown);
    EXPECT_EQ(ptpResponseCodeFromRawValue(0x1234), PTPResponseCode::PTPResponseCodeUnknown);
    EXPECT_EQ(ptpResponseCodeWithRawValue(0x2021), std::nullopt);
    EXPECT_EQ(ptpResponseCodeWithRawValue(0xA002), std::nullopt);
}

TEST(PTPResponseCodeTest, EveryMemberMapsBackFromItsRawValueAndHasItsOwnName) {
    ASSERT_EQ(kAllPTPResponseCodes.size(), 36u);
    // Sets drop duplicates, so 36 entries in each after the loop mean that no two members share a
    // raw value or a name.
    std::set<std::uint16_t> raws;
    std::set<std::string_view> names;
    for (PTPResponseCode code : kAllPTPResponseCodes) {
        EXPECT_EQ(ptpResponseCodeWithRawValue(rawValue(code)), code);
        raws.insert(rawValue(code));
        names.insert(name(code));
    }
    EXPECT_EQ(raws.size(), 36u);
    EXPECT_EQ(names.size(), 36u);
    for (std::uint16_t raw = 0x2001; raw <= 0x2020; ++raw) EXPECT_TRUE(ptpResponseCodeWithRawValue(raw)) << raw;
    EXPECT_EQ(rawValue(PTPResponseCode::PTPResponseCodeNotLiveView), 0xA00B);
    EXPECT_EQ(name(PTPResponseCode::PTPResponseCodeDeviceBusy), "PTPResponseCodeDeviceBusy");
}

TEST(PTPRecordDescriptionTest, ThreeRightAlignedLinesOfHexadecimalViews) {
    // Labels are padded on the left to 16 characters, which lines up the colons; numbers are in
    // hexadecimal without leading zeros.
    EXPECT_EQ(PTPOperationRequest(0x1016, {0xD1AC}).description(), "   operationCode: 0x1016\n"
                                                                   "   transactionID: 0x0\n"
                                                                   "      parameters: 0xD1AC");

    // 8193 is 0x2001. Without parameters the last line still ends in the colon and a space.
    const auto response = PTPOperationResponse::fromData(container(12, 0xA00C, 8193));
    EXPECT_EQ(response->description(), "    responseCode: 0xA00C\n"
                                       "   transactionID: 0x2001\n"
                                       "      parameters: ");

    const auto event = PTPEvent::fromData(container(20, 0x4002, 0));
    EXPECT_EQ(event->description(), "       eventCode: 0x4002\n"
                                    "   transactionID: 0x0\n"
                                    "      parameters: 0x1,0x2");
    EXPECT_THAT(event->parametersHex(), ElementsAre("0x1", "0x2"));
    EXPECT_EQ(event->eventCodeHex(), "0x4002");
}

} // namespace
} // namespace lumeport
