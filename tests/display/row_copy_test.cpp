// The copy into a client's buffer with streaming stores: whatever the
// alignment of either side, the row length and the strides, it writes the
// bytes a plain row copy writes and nothing in the padding between rows.

#include "display/row_copy.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumeport {
namespace {

struct CopyCase {
    std::size_t rowBytes;
    std::size_t rows;
    std::size_t sourceOffset;      // from a 64-byte boundary
    std::size_t destinationOffset; // from a 64-byte boundary
    std::size_t padding;           // bytes after each destination row
};

constexpr CopyCase kCases[] = {
    {1, 3, 0, 0, 0},    {15, 2, 0, 1, 3},    {16, 4, 0, 0, 0},   {17, 4, 3, 0, 5},  {63, 3, 1, 7, 1},
    {64, 2, 0, 0, 0},   {65, 5, 8, 15, 11},  {100, 3, 2, 9, 28}, {4096, 6, 0, 0, 0}, {4096, 5, 4, 12, 64},
    {4097, 3, 1, 1, 7},
};

TEST(StreamingCopyTest, WritesThePlainCopysBytesAndLeavesThePaddingAlone) {
    for (const CopyCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "row " << c.rowBytes << " x " << c.rows << ", offsets "
                                          << c.sourceOffset << "/" << c.destinationOffset << ", padding "
                                          << c.padding);
        const std::size_t sourceStride = c.rowBytes + 3;
        std::vector<std::uint8_t> source(64 + sourceStride * c.rows + 64);
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 131 + 7);

        const std::size_t destinationStride = c.rowBytes + c.padding;
        const std::size_t bytes = 64 + destinationStride * c.rows + 64;
        std::vector<std::uint8_t> expected(bytes, 0xA5);
        std::vector<std::uint8_t> streamed(bytes + 64, 0xA5);
        const auto alignedStart = [](std::vector<std::uint8_t>& block) {
            auto address = reinterpret_cast<std::uintptr_t>(block.data());
            return block.data() + (64 - address % 64) % 64;
        };
        std::uint8_t* streamedStart = alignedStart(streamed);

        const std::uint8_t* from = alignedStart(source) + c.sourceOffset;
        copyRows(expected.data() + c.destinationOffset, destinationStride, from, sourceStride, c.rowBytes, c.rows);
        copyRowsForAnotherProcess(streamedStart + c.destinationOffset, destinationStride, from, sourceStride,
                                  c.rowBytes, c.rows);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), streamedStart));
    }
}

} // namespace
} // namespace lumeport
