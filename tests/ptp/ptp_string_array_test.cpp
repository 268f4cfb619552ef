/*
 * Checks the reading and writing of PTP strings, a count byte followed by 16-bit units, and of PTP
 * arrays, a 32-bit count followed by the elements. The length functions are tested beside the
 * decoders, as both depend on the count at the given offset. Input shorter than its count
 * announces must give an absent value, not a partial one.
 */
#include "ptp/ptp_array.h"
#include "ptp/ptp_string.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumeport {
namespace {

using ::testing::ElementsAre;

// A PTP string whose count byte is the number of `units` given.
ByteBuffer ptpString(std::initializer_list<std::uint16_t> units) {
    ByteBuffer data{static_cast<std::uint8_t>(units.size())};
    for (std::uint16_t unit : units) appendLittleEndian(data, unit);
    return data;
}

TEST(PTPStringTest, TerminatingNulIsKeptUntilRemoved) {
    const ByteBuffer data = ptpString({'Y', ' ', '8', 0});
    ASSERT_EQ(data.size(), 9u);
    EXPECT_EQ(ptpStringLength(data, 0), 9u);
    const auto text = toPTPString(data, 0);
    ASSERT_TRUE(text);
    // The explicit length 4 keeps the NUL in the expected text; built from the literal alone it
    // would end after the 8.
    EXPECT_EQ(*text, std::string("Y 8\0", 4));
    EXPECT_EQ(removeNullChar(*text), "Y 8");
}

TEST(PTPStringTest, EmptyStringIsOneCountByte) {
    const ByteBuffer data{0x00};
    EXPECT_EQ(ptpStringLength(data, 0), 1u);
    EXPECT_EQ(toPTPString(data, 0), "");
}

TEST(PTPStringTest, StringRunningPastTheEndIsAbsent) {
    ByteBuffer data = ptpString({'A', 'B', 0});
    data.pop_back(); // the last unit is cut in half
    EXPECT_EQ(toPTPString(data, 0), std::nullopt);
    // A count of 255 calls for 1 + 255 * 2 = 511 bytes, and three are present.
    EXPECT_EQ(toPTPString(ByteBuffer{0xFF, 'A', 0}, 0), std::nullopt);
    EXPECT_EQ(ptpStringLength(ByteBuffer{}, 0), std::nullopt);
    EXPECT_EQ(toPTPString(data, 100), std::nullopt);
}

TEST(PTPStringTest, SurrogatePairsDecodeAndLoneSurrogatesBecomeReplacementCharacters) {
    struct Case {
        const char* what;
        std::initializer_list<std::uint16_t> units;
        std::string text;
    };
    // The pair decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8. A
    // surrogate without its partner becomes EF BF BD, and the unit next to it must not be
    // swallowed: the x survives on either side.
    const Case cases[] = {
        {"pair", {0xD83D, 0xDE00, 0}, std::string("\xF0\x9F\x98\x80\0", 5)},
        {"lone high then letter", {0xD83D, 'x'}, "\xEF\xBF\xBDx"},
        {"lone high at the end", {'x', 0xD83D}, "x\xEF\xBF\xBD"},
        {"lone low", {0xDE00, 'x'}, "\xEF\xBF\xBDx"},
        {"reversed pair", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two-byte and three-byte characters", {0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toPTPString(ptpString(c.units), 0), c.text);
    }
}

TEST(PTPStringTest, WrittenStringsReadBack) {
    for (const std::string text : {"", "Corvane Corporation", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"}) {
        ByteBuffer data;
        appendPTPString(data, text);
        const auto read = toPTPString(data, 0);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(removeNullChar(*read), text);
        // The count has to cover exactly what was written, or a field placed after the string
        // would be read from the wrong offset.
        EXPECT_EQ(ptpStringLength(data, 0), data.size());
    }
}

TEST(PTPArrayTest, CountThenElements) {
    ByteBuffer data;
    appendPTPArray<std::uint16_t>(data, {0x1001, 0x9201});
    // A 4-byte count and two elements of 2 bytes, the size passed last, make 8.
    EXPECT_EQ(ptpArrayLength(data, 0, 2), 8u);
    EXPECT_THAT(*toPTPArray<std::uint16_t>(data, 0), ElementsAre(0x1001, 0x9201));

    const ByteBuffer empty{0, 0, 0, 0};
    EXPECT_EQ(ptpArrayLength(empty, 0, 2), 4u);
    EXPECT_TRUE(toPTPArray<std::uint16_t>(empty, 0)->empty());
}

TEST(PTPArrayTest, ArrayAnnouncingMoreThanTheDataHoldsIsAbsent) {
    ByteBuffer data;
    appendPTPArray<std::uint16_t>(data, {1, 2, 3});
    // Leaves 9 of 4 + 3 * 2 = 10 bytes; the two whole elements must not be returned on their own.
    data.pop_back();
    EXPECT_EQ(toPTPArray<std::uint16_t>(data, 0), std::nullopt);
    // A count near 2^32 must be refused, not allocated.
    EXPECT_EQ(toPTPArray<std::uint16_t>(ByteBuffer{0xFF, 0xFF, 0xFF, 0xFF, 1, 0}, 0), std::nullopt);
    EXPECT_EQ(ptpArrayLength(ByteBuffer{0, 0, 0}, 0, 2), std::nullopt);
}

} // namespace
} // namespace lumeport
