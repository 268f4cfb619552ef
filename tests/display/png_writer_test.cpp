/*
 * Writes pixel buffers and decoded images with writePng, then reads the files back through libpng
 * to compare size and colours. The fixture gives each test a path in the temporary folder and
 * removes the file afterwards.
 */
#include "display/png_writer.h"
#include "display/pixel_buffer.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <vector>

namespace lumeport {
namespace {

namespace fs = std::filesystem;

// Reads a PNG back as RGBA bytes.
std::vector<std::uint8_t> readRgba(const fs::path& path, int& width, int& height) {
    png_image image{};
    // libpng rejects the structure unless the version is set before reading begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set after the header is read, which fills in the file's own format, and before the size is
    // computed from it; libpng then converts to four bytes a pixel.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return rgba;
}

class PngWriterTest : public ::testing::Test {
protected:
    // Removing a file that was not created is no error, as when a test writes nothing to path_.
    void TearDown() override { fs::remove(path_); }
    fs::path path_ =
        fs::temp_directory_path() / ("lumeport-png-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".png");
};

TEST_F(PngWriterTest, PixelBufferRoundTripsAsRgba) {
    // The 3x2 picture sits at (1, 1), leaving border on all four sides.
    const auto buffer = PixelBuffer::create(test::patternImage(3, 2), Size{5, 4});
    ASSERT_TRUE(writePng(*buffer, path_));
    int width = 0, height = 0;
    const auto rgba = readRgba(path_, width, height);
    // A failed read leaves both sizes at 0, so the test stops here before indexing an empty
    // vector.
    ASSERT_EQ(width, 5);
    ASSERT_EQ(height, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t argb = buffer->pixel(x, y);
            const std::uint8_t* p = &rgba[static_cast<std::size_t>(y * width + x) * 4];
            // Moves alpha from last place to the top byte, to match pixel().
            const std::uint32_t read =
                (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            EXPECT_EQ(read, argb) << "at (" << x << ", " << y << ")";
        }
    }
}

TEST_F(PngWriterTest, DecodedImageIsWrittenAsItIs) {
    const auto image = test::solidImage(2, 2, 0xFF336699);
    ASSERT_TRUE(writePng(*image, path_));
    int width = 0, height = 0;
    const auto rgba = readRgba(path_, width, height);
    // 2 * 2 pixels of 4 bytes.
    ASSERT_EQ(rgba.size(), 16u);
    EXPECT_EQ(rgba[0], 0x33);
    EXPECT_EQ(rgba[1], 0x66);
    EXPECT_EQ(rgba[2], 0x99);
    EXPECT_EQ(rgba[3], 0xFF);
}

TEST_F(PngWriterTest, UnwritablePathReportsFailure) {
    const auto buffer = PixelBuffer::create(nullptr, Size{2, 2});
    EXPECT_FALSE(writePng(*buffer, fs::path("/nonexistent-folder/x.png")));
}

} // namespace
} // namespace lumeport
