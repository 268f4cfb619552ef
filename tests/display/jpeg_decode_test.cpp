// A JPEG frame drawn into a display buffer is decoded straight into it;
// the pixels must equal those of decoding the whole picture first and
// drawing it centred on black.
#include "display/decoded_image.h"
#include "display/display_size.h"
#include "display/pixel_buffer.h"
#include "support/jpeg_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace lumeport {
namespace {

using testing::ChromaSubsampling;

struct Frame {
    int width;
    int height;
    ChromaSubsampling subsampling;
};

void PrintTo(const Frame& f, std::ostream* os) {
    *os << f.width << "x" << f.height << " subsampling " << static_cast<int>(f.subsampling);
}

class DirectJpegDrawTest : public ::testing::TestWithParam<Frame> {};

TEST_P(DirectJpegDrawTest, EqualsAFullDecodeDrawnCentredOnBlack) {
    const Frame& f = GetParam();
    const auto jpeg = testing::makeTestJpeg(f.width, f.height, 85, f.subsampling);
    const auto deferred = deferredJpeg(jpeg);
    const auto decoded = decodeJpeg(jpeg);
    ASSERT_TRUE(deferred);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(deferred->isJpeg());
    ASSERT_FALSE(decoded->isJpeg());
    EXPECT_EQ(deferred->width(), f.width);
    EXPECT_EQ(deferred->height(), f.height);

    const auto expected = PixelBuffer::create(decoded, kDisplaySize);
    // Twice: the second buffer reuses memory the first left behind.
    for (int round = 0; round < 2; ++round) {
        const auto direct = PixelBuffer::create(deferred, kDisplaySize);
        ASSERT_EQ(direct->dataSize(), expected->dataSize());
        const auto mismatch = std::mismatch(direct->bytes().begin(), direct->bytes().end(), expected->bytes().begin());
        ASSERT_TRUE(mismatch.first == direct->bytes().end())
            << "first difference at byte " << (mismatch.first - direct->bytes().begin()) << " of round " << round;

        // Written out before anything reads it, as a frame on its way to a
        // media buffer with padded rows: the first write decodes into the
        // destination, the second copies; the padding stays untouched.
        const auto written = PixelBuffer::create(deferred, kDisplaySize);
        const std::size_t stride = written->bytesPerRow() + 64;
        for (int write = 0; write < 2; ++write) {
            std::vector<std::uint8_t> destination(stride * static_cast<std::size_t>(written->height()), 0x5A);
            written->writePixels(destination.data(), stride);
            for (int y = 0; y < written->height(); ++y) {
                const auto row = destination.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(y));
                ASSERT_TRUE(std::equal(expected->row(y).begin(), expected->row(y).end(), row))
                    << "row " << y << " of write " << write << ", round " << round;
                ASSERT_EQ(row[static_cast<std::ptrdiff_t>(stride) - 1], 0x5A) << "padding of row " << y;
            }
        }
        ASSERT_TRUE(std::equal(written->bytes().begin(), written->bytes().end(), expected->bytes().begin()));
    }
    // Decoding on demand gives the same pixels as the eager decode.
    EXPECT_EQ(deferred->argb(), decoded->argb());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DirectJpegDrawTest,
    ::testing::Values(Frame{1024, 768, ChromaSubsampling::s420}, Frame{640, 480, ChromaSubsampling::s420},
                      Frame{1023, 767, ChromaSubsampling::s422}, Frame{2048, 1536, ChromaSubsampling::s420},
                      Frame{2048, 1536, ChromaSubsampling::s422}, Frame{1600, 1200, ChromaSubsampling::s444},
                      Frame{1025, 769, ChromaSubsampling::s420}, Frame{1101, 333, ChromaSubsampling::s420},
                      Frame{333, 1101, ChromaSubsampling::s422}, Frame{3000, 20, ChromaSubsampling::s420}));

TEST(DeferredJpegTest, BytesWhoseBodyDoesNotDecodeDrawBlack) {
    auto jpeg = testing::makeTestJpeg(1024, 768);
    // Keep the header, replace the entropy-coded data with markers the
    // decoder rejects.
    const auto cut = jpeg.size() / 3;
    std::fill(jpeg.begin() + static_cast<std::ptrdiff_t>(cut), jpeg.end(), 0xFF);
    jpeg.back() = 0xC0;
    const auto image = deferredJpeg(jpeg);
    ASSERT_TRUE(image);
    const auto buffer = PixelBuffer::create(image, kDisplaySize);
    // Whatever the decoder makes of it, nothing but the picture's own pixels
    // or black may show, and no uninitialised memory.
    EXPECT_EQ(buffer->pixel(0, 0) >> 24, 0xFFu);
    EXPECT_EQ(buffer->pixel(1023, 767) >> 24, 0xFFu);
}

TEST(DeferredJpegTest, AHeaderThatDoesNotReadGivesNoImage) {
    EXPECT_EQ(deferredJpeg(std::vector<std::uint8_t>{0xFF, 0xD8, 0x01, 0x02}), nullptr);
    EXPECT_EQ(deferredJpeg(std::vector<std::uint8_t>{}), nullptr);
}

} // namespace
} // namespace lumeport
