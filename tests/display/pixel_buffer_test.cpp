/*
 * Checks what PixelBuffer::create draws and what it refuses. Given an image and a size, it must
 * truncate the size, centre the image unscaled and leave opaque black around it; the expected
 * pixels come from patternColour, asked at image coordinates. Given a pixel size, a format and a
 * renderer, it hands the renderer a bitmap to fill. The two forms fail differently: the first ends
 * the process, the second returns null.
 */
#include "display/bitmap_context.h"
#include "display/pixel_buffer.h"
#include "test_images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace lumeport {
namespace {

using test::patternColour;
using test::patternImage;

constexpr std::uint32_t kBlack = 0xFF000000;

struct Placement {
    // Becomes the suffix of the test's name, so googletest needs it unique within the suite and
    // made of letters, digits or underscores.
    const char* name;
    int imageWidth;
    int imageHeight;
    // Top-left corner of the image in the buffer (negative: cropped).
    int left;
    // Rows follow the same rule as columns: a height of 767 leaves half a pixel above, rounded
    // down to 0, and 770 gives (768 - 770) / 2 = -1.
    int top;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Placement.
void PrintTo(const Placement& p, std::ostream* os) {
    *os << p.imageWidth << "x" << p.imageHeight << " at (" << p.left << ", " << p.top << ")";
}

class CentredPlacementTest : public ::testing::TestWithParam<Placement> {};

// Every pixel of the 1024x768 buffer is the image pixel under it, or opaque
// black where the image does not reach.
TEST_P(CentredPlacementTest, DrawsImageCentredAtNaturalSizeOnBlack) {
    const Placement& p = GetParam();
    const auto buffer = PixelBuffer::create(patternImage(p.imageWidth, p.imageHeight), kDisplaySize);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->width(), 1024);
    ASSERT_EQ(buffer->height(), 768);

    int wrong = 0;
    // Walks the buffer rather than the image, so the border is checked as well as the picture.
    for (int y = 0; y < 768; ++y) {
        for (int x = 0; x < 1024; ++x) {
            // With left at 192, buffer column 192 shows image column 0; with left at -488, buffer
            // column 0 shows image column 488.
            const int ix = x - p.left;
            const int iy = y - p.top;
            const bool inside = ix >= 0 && iy >= 0 && ix < p.imageWidth && iy < p.imageHeight;
            const std::uint32_t expected = inside ? patternColour(ix, iy) : kBlack;
            // Only a mismatch reaches the increment, so wrong counts them all while just the first
            // five are printed.
            if (buffer->pixel(x, y) != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << buffer->pixel(x, y)
                              << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A half-pixel offset is rounded down: the image sits half a pixel left of
// (or above) the exact centre, copied pixel for pixel.
INSTANTIATE_TEST_SUITE_P(
    Placements, CentredPlacementTest,
    ::testing::Values(Placement{"ExactFill", 1024, 768, 0, 0}, Placement{"Smaller640x480", 640, 480, 192, 144},
                      Placement{"OddWidthSmaller", 1023, 768, 0, 0}, Placement{"OddHeightSmaller", 1024, 767, 0, 0},
                      Placement{"OddWidthLarger", 1025, 768, -1, 0}, Placement{"EvenCropBothAxes", 1026, 770, -1, -1},
                      Placement{"MuchLarger", 2000, 1500, -488, -366}, Placement{"SinglePixel", 1, 1, 511, 383}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelBufferTest, WithoutImageIsOpaqueBlackInMemoryOrderARGB) {
    const auto buffer = PixelBuffer::create(nullptr, kDisplaySize);
    ASSERT_NE(buffer, nullptr);
    const auto bytes = buffer->bytes();
    ASSERT_EQ(bytes.size(), 1024u * 768u * 4u);
    std::size_t notBlack = 0;
    // Reads raw bytes instead of calling pixel(), because the order in memory, alpha first, is
    // what this test pins down.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        if (bytes[i] != 255 || bytes[i + 1] != 0 || bytes[i + 2] != 0 || bytes[i + 3] != 0) ++notBlack;
    }
    EXPECT_EQ(notBlack, 0u);
}

TEST(PixelBufferTest, TruncatesFractionalTargetSize) {
    const auto buffer = PixelBuffer::create(patternImage(640, 480), Size{1024.9, 768.9});
    EXPECT_EQ(buffer->width(), 1024);
    EXPECT_EQ(buffer->height(), 768);
    // 1024 pixels of 4 bytes with no padding after the row; 4096 * 768 then gives the data size
    // below.
    EXPECT_EQ(buffer->bytesPerRow(), 4096u);
    EXPECT_EQ(buffer->dataSize(), 3145728u);
    // Centred on the truncated size, not on 1024.9 x 768.9.
    EXPECT_EQ(buffer->pixel(192, 144), patternColour(0, 0));
    // (1024 - 640) / 2 = 192, so column 191 is the last one of the left border.
    EXPECT_EQ(buffer->pixel(191, 144), kBlack);
}

TEST(PixelBufferTest, DescriptionHasSevenLabelledLines) {
    // The match is exact: labels are right-aligned to 16 characters and the last line ends without
    // a newline.
    const auto buffer = PixelBuffer::create(nullptr, kDisplaySize);
    EXPECT_EQ(buffer->description(), "           width: 1024\n"
                                     "          height: 768\n"
                                     "     bytesPerRow: 4096\n"
                                     "        isPlanar: false\n"
                                     "        dataSize: 3145728\n"
                                     " pixelFormatType: 32\n"
                                     "          typeID: 1");
    EXPECT_EQ(buffer->pixelFormatType(), PixelBuffer::kPixelFormat32ARGB);
    EXPECT_FALSE(buffer->isPlanar());
}

TEST(PixelBufferTest, EveryCallMakesANewBuffer) {
    const auto image = patternImage(4, 4);
    // Both results live until the comparison is done, so the second buffer cannot reuse the first
    // one's address.
    EXPECT_NE(PixelBuffer::create(image, kDisplaySize), PixelBuffer::create(image, kDisplaySize));
}

TEST(PixelBufferTest, LowLevelCreateRefusesWhatItCannotMake) {
    // Has to stay 0: a refused request must not run the renderer.
    int rendered = 0;
    const PixelBuffer::Renderer count = [&rendered](BitmapContext&) { ++rendered; };
    EXPECT_EQ(PixelBuffer::create(PixelSize{16, 16}, 0x42475241 /* 'BGRA' */, count), nullptr);
    EXPECT_EQ(PixelBuffer::create(PixelSize{0, 16}, 32, count), nullptr);
    EXPECT_EQ(PixelBuffer::create(PixelSize{16, -1}, 32, count), nullptr);
    // 2^40 pixels of 4 bytes make a single row of 4 TiB, which must give null rather than end the
    // process.
    EXPECT_EQ(PixelBuffer::create(PixelSize{std::int64_t{1} << 40, 1}, 32, count), nullptr);
    EXPECT_EQ(rendered, 0);
}

TEST(PixelBufferTest, LowLevelCreateHandsRendererTheWholeBitmap) {
    const auto buffer = PixelBuffer::create(PixelSize{5, 3}, 32, [](BitmapContext& context) {
        EXPECT_EQ(context.width(), 5);
        EXPECT_EQ(context.height(), 3);
        EXPECT_EQ(context.bytesPerRow(), 20u);
        EXPECT_EQ(context.data().size(), 60u);
        context.fillRect(0, 0, 5, 3, 0xFF102030);
        // Clipped to the bitmap: only (4, 2) is inside.
        context.fillRect(4, 2, 10, 10, 0xFFFFFFFF);
    });
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->pixel(0, 0), 0xFF102030u);
    // The white rectangle starts at (4, 2), so its left and upper neighbours must keep the first
    // fill.
    EXPECT_EQ(buffer->pixel(3, 2), 0xFF102030u);
    EXPECT_EQ(buffer->pixel(4, 1), 0xFF102030u);
    EXPECT_EQ(buffer->pixel(4, 2), 0xFFFFFFFFu);
}

// Decoded frames are opaque; a picture with transparent pixels is
// composited over what is there and the result stays premultiplied.
TEST(PixelBufferTest, TranslucentImagePixelsCompositeOverBlack) {
    // The source colours are not premultiplied. The middle pixel's 200 becomes 200 * 128 / 255 =
    // 100 (0x64) over black, and the last pixel's white must vanish because its alpha is 0.
    std::vector<std::uint8_t> argb = {0xFF, 200, 100, 50, 0x80, 200, 100, 50, 0x00, 255, 255, 255};
    const auto image = std::make_shared<const DecodedImage>(3, 1, std::move(argb));
    const auto buffer = PixelBuffer::create(image, Size{3, 1});
    EXPECT_EQ(buffer->pixel(0, 0), 0xFFC86432u);
    EXPECT_EQ(buffer->pixel(1, 0), 0xFF643219u); // 200, 100, 50 at alpha 128/255
    EXPECT_EQ(buffer->pixel(2, 0), kBlack);
}

TEST(PixelBufferDeathTest, SizeThatIsNotFiniteEndsTheProcess) {
    // The statement runs in a child process, and the empty pattern accepts any error output.
    EXPECT_DEATH(PixelBuffer::create(nullptr, Size{std::nan(""), 768}), "");
    EXPECT_DEATH(PixelBuffer::create(nullptr, Size{1024, std::numeric_limits<double>::infinity()}), "");
}

TEST(PixelBufferDeathTest, BufferThatCannotBeMadeEndsTheProcess) {
    EXPECT_DEATH(PixelBuffer::create(nullptr, Size{1e12, 1e12}), "");
    // 0.9 truncates to a width of 0, so a positive size can still be one that cannot be made.
    EXPECT_DEATH(PixelBuffer::create(nullptr, Size{0.9, 768}), "");
}

} // namespace
} // namespace lumeport
