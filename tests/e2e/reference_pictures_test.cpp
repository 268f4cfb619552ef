// The references the end-to-end tests judge client frames by: the fitted
// rectangle, the two filters on pictures small enough to work out by hand,
// and the live-picture comparison, which must pass the expected picture
// and fail one a pixel off.

#include "e2e/client_frames.h"
#include "e2e/reference_pictures.h"

#include <gtest/gtest.h>

#include <map>

namespace lumeport::e2e {
namespace {

// rows rows of grey columns of the given levels.
ArgbImage greyColumns(std::vector<int> levels, int rows) {
    ArgbImage image{static_cast<int>(levels.size()), rows, {}};
    for (int row = 0; row < rows; ++row) {
        for (const int level : levels) {
            const auto v = static_cast<std::uint32_t>(level);
            image.pixels.push_back(0xFF000000u | v << 16 | v << 8 | v);
        }
    }
    return image;
}

// The grey levels of the image's last row.
std::vector<int> levelsOf(const ArgbImage& image) {
    std::vector<int> levels;
    for (int x = 0; x < image.width; ++x) levels.push_back(static_cast<int>(image.pixel(x, image.height - 1) & 0xFF));
    return levels;
}

bool operator==(const FrameRect& a, const FrameRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(ReferencePicturesTest, FittedRectangleKeepsTheShapeCentredOnEvenPixels) {
    EXPECT_TRUE((fittedPictureRect(1024, 768, 1280, 720) == FrameRect{160, 0, 960, 720}));
    EXPECT_TRUE((fittedPictureRect(1024, 768, 640, 480) == FrameRect{0, 0, 640, 480}));
    EXPECT_TRUE((fittedPictureRect(1024, 768, 1024, 768) == FrameRect{0, 0, 1024, 768}));
    // A wider picture: bars above and below. 1280 x 720 in 1024 x 768 is
    // 576 rows high at row 96; in 1000 x 750 it is 562.5 rows, 562 at row 94.
    EXPECT_TRUE((fittedPictureRect(1280, 720, 1024, 768) == FrameRect{0, 96, 1024, 576}));
    EXPECT_TRUE((fittedPictureRect(1280, 720, 1000, 750) == FrameRect{0, 94, 1000, 562}));
    // An odd gap rounds the offset down to an even pixel: (1282 - 960) / 2 = 161.
    EXPECT_TRUE((fittedPictureRect(1024, 768, 1282, 720) == FrameRect{160, 0, 960, 720}));
}

TEST(ReferencePicturesTest, FiltersOnPicturesWorkedOutByHand) {
    // 4 -> 2: each pixel the mean of two; bilinear samples midway, alike.
    EXPECT_EQ(levelsOf(fitPicture(greyColumns({0, 100, 200, 40}, 2), 2, 1, ScaleFilter::Area)),
              (std::vector<int>{50, 120}));
    EXPECT_EQ(levelsOf(fitPicture(greyColumns({0, 100, 200, 40}, 2), 2, 1, ScaleFilter::Bilinear)),
              (std::vector<int>{50, 120}));
    // 3 -> 2: the area filter weighs the middle pixel half into each side
    // ((90 + 0.5 * 30) / 1.5 = 70); bilinear samples at 0.25 and 1.75.
    EXPECT_EQ(levelsOf(fitPicture(greyColumns({90, 30, 150}, 3), 2, 2, ScaleFilter::Area)),
              (std::vector<int>{70, 110}));
    EXPECT_EQ(levelsOf(fitPicture(greyColumns({90, 30, 150}, 3), 2, 2, ScaleFilter::Bilinear)),
              (std::vector<int>{75, 120}));
    // 2 -> 4 bilinear: a ramp between the two, held at the edges.
    EXPECT_EQ(levelsOf(fitPicture(greyColumns({0, 200}, 2), 4, 4, ScaleFilter::Bilinear)),
              (std::vector<int>{0, 50, 150, 200}));
    // Into a frame of another shape: black beside the fitted picture,
    // which starts on an even pixel.
    EXPECT_EQ(levelsOf(fitPicture(greyColumns({100, 100}, 2), 6, 2, ScaleFilter::Area)),
              (std::vector<int>{0, 0, 100, 100, 0, 0}));
    EXPECT_EQ(levelsOf(fitPicture(greyColumns({100, 100}, 2), 4, 2, ScaleFilter::Area)),
              (std::vector<int>{100, 100, 0, 0}));
}

TEST(ReferencePicturesTest, DecodedTestPatternHasTheSimulatorsBlocks) {
    const ArgbImage& pattern = decodedTestPattern();
    ASSERT_EQ(pattern.width, 1024);
    ASSERT_EQ(pattern.height, 768);
    const auto near = [&](int x, int y, std::uint32_t rgb) {
        const std::uint32_t argb = pattern.pixel(x, y);
        for (int shift : {16, 8, 0}) {
            if (std::abs(static_cast<int>((argb >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > 8)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(near(64, 48, 0xFF0000));
    EXPECT_TRUE(near(960, 48, 0x00FF00));
    EXPECT_TRUE(near(64, 720, 0x0000FF));
    EXPECT_TRUE(near(960, 720, 0xFFFFFF));
    EXPECT_TRUE(near(512, 700, 0x808080));
}

// A frame of the picture as a client receives it: the reference drawn
// with an offset of dx pixels.
ClientFrame shifted(const ClientFormat& format, const ArgbImage& fitted, int dx) {
    const int width = fitted.width, height = fitted.height;
    ArgbImage moved = fitted;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int from = std::clamp(x - dx, 0, width - 1);
            moved.pixels[static_cast<std::size_t>(y * width + x)] = fitted.pixel(from, y);
        }
    }
    return ClientFrame{"frame", referenceFrame(format, moved), &format, width, height};
}

TEST(ReferencePicturesTest, LivePictureComparisonPassesTheFittedPatternAndFailsOneAPixelOff) {
    std::map<int, ArgbImage> fittedPictures;
    for (const ClientSize size : kClientSizes)
        fittedPictures[size.width] = fitPicture(decodedTestPattern(), size.width, size.height, ScaleFilter::Bilinear);
    for (const ClientFormat& format : kClientFormats) {
        for (const ClientSize size : kClientSizes) {
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            const ExpectedLivePicture& expected = expectedLivePicture(format, size.width, size.height);
            const ArgbImage& fitted = fittedPictures.at(size.width);
            EXPECT_TRUE(expected.matches(shifted(format, fitted, 0)));
            EXPECT_FALSE(expected.matches(shifted(format, fitted, 1)));
            EXPECT_FALSE(expected.matches(shifted(format, fitted, -2)));
        }
    }
}

} // namespace
} // namespace lumeport::e2e
