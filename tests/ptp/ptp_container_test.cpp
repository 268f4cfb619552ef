/*
 * Checks the encoding of PTP containers and the two ways of reading them. parsePTPBlock accepts a
 * container only if its type, length field and parameter count all fit, while
 * readPTPContainerFields takes what it can from anything that has a full header.
 */
#include "ptp/ptp_container.h"

#include <gtest/gtest.h>

#include <string>

namespace lumeport {
namespace {

TEST(PTPContainerTest, BlocksAndDataContainersHaveTheBulkLayout) {
    // The transaction ID has four different bytes, so a wrong byte order would show: 0x01020304 is
    // written as 04 03 02 01.
    EXPECT_EQ(encodePTPBlock(PTPContainerType::Event, PTPContainerBlock{0x4006, 0x01020304, {0xD1AC}}),
              (ByteBuffer{0x10, 0, 0, 0, 4, 0, 0x06, 0x40, 0x04, 0x03, 0x02, 0x01, 0xAC, 0xD1, 0, 0}));
    // The payload is a single byte, so the length is 12 + 1 = 13, or 0x0D, without padding.
    EXPECT_EQ(encodePTPDataContainer(0x1016, 7, ByteBuffer{0x03}),
              (ByteBuffer{0x0D, 0, 0, 0, 2, 0, 0x16, 0x10, 7, 0, 0, 0, 0x03}));
}

TEST(PTPContainerTest, StrictReadingTakesOnlyAWholeContainerOfTheExpectedType) {
    const PTPContainerBlock block{0x2001, 9, {1, 2}};
    const ByteBuffer good = encodePTPBlock(PTPContainerType::Response, block);
    EXPECT_EQ(parsePTPBlock(good, PTPContainerType::Response, kPTPMaxOperationParameters), block);

    ByteBuffer lyingLength = good;
    // The container has 20 bytes, 12 for the header and 8 for two parameters, but now claims 0x18,
    // which is 24.
    lyingLength[0] = 0x18;
    ByteBuffer partialParameter = good;
    partialParameter.push_back(0);
    const ByteBuffer sixParameters = encodePTPBlock(PTPContainerType::Response, {0x2001, 9, {1, 2, 3, 4, 5, 6}});
    struct Case {
        std::string name;
        ByteBuffer data;
        PTPContainerType type;
    };
    const Case cases[] = {
        {"another type", good, PTPContainerType::Command},
        {"length field off", lyingLength, PTPContainerType::Response},
        {"partial parameter", partialParameter, PTPContainerType::Response},
        {"too many parameters", sixParameters, PTPContainerType::Response},
        {"shorter than the header", ByteBuffer(good.begin(), good.begin() + 11), PTPContainerType::Response},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parsePTPBlock(c.data, c.type, kPTPMaxOperationParameters).has_value());
    }
}

TEST(PTPContainerTest, LenientReadingTakesTheHeaderAndEveryWholeField) {
    ByteBuffer data = encodePTPBlock(PTPContainerType::Event, {0xC101, 3, {1, 2, 3, 4, 5, 6}});
    // The length field now says 0 and is ignored: the fields are taken from the bytes that are
    // there. Six parameters, too many for the strict reading, are all kept.
    data[0] = 0;
    // A single byte is not a whole parameter and is dropped.
    data.push_back(0xFF);
    const auto fields = readPTPContainerFields(data);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(*fields, (PTPContainerBlock{0xC101, 3, {1, 2, 3, 4, 5, 6}}));
    // One byte less than the header, which is the least that this reading needs.
    EXPECT_FALSE(readPTPContainerFields(ByteBuffer(11, 0)).has_value());
}

} // namespace
} // namespace lumeport
