/*
 * Checks the status screens as they come out of the bundle: their size, their colours at a few
 * sampled pixels, and what a caller gets when a picture cannot be decoded. The first two tests
 * read the real artwork, one through the pixel buffer list and one by loading each screen by name.
 * The fixture's tests build a small throwaway bundle on disk instead, so broken data can be fed to
 * the same loader without touching the real resources.
 */
#include "common/bundle.h"
#include "display/display_image_list.h"
#include "display/display_pixel_buffer_list.h"
#include "display/status_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lumeport {
namespace {

namespace fs = std::filesystem;

// Each channel of 0xAARRGGBB within tolerance: JPEG moves flat colours by a
// step or two.
::testing::AssertionResult near(std::uint32_t actual, std::uint32_t expected, int tolerance = 4) {
    // Shifts 0, 8, 16 and 24 compare blue, green, red and alpha separately. With the default
    // tolerance, 0xFF1F2B3C is near 0xFF1F2B38 (blue differs by 4), while 0xFF1F2B3D is not.
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance) {
            return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

// The artwork: a flat #1F2B38 background, and on the default screen a teal
// (#4FB3BF) rule under the product name from x = 64 to 960 at y = 96..98.
constexpr std::uint32_t kArtworkBackground = 0xFF1F2B38;
constexpr std::uint32_t kDefaultAccent = 0xFF4FB3BF;

TEST(StatusScreenResourcesTest, DefaultScreenDecodesFromTheBundleWithTheKnownArtwork) {
    DisplayPixelBufferList list(kDisplaySize);
    const auto buffer = list.defaultPixelBuffer();
    ASSERT_EQ(buffer->width(), 1024);
    ASSERT_EQ(buffer->height(), 768);
    // The two corner samples lie 8 pixels in from opposite corners (1023 - 8 = 1015, 767 - 8 =
    // 759). Row 97 is the middle of the three-row rule, and row 120 is 22 rows below it.
    EXPECT_TRUE(near(buffer->pixel(8, 8), kArtworkBackground));
    EXPECT_TRUE(near(buffer->pixel(1015, 759), kArtworkBackground));
    EXPECT_TRUE(near(buffer->pixel(512, 97), kDefaultAccent));
    EXPECT_TRUE(near(buffer->pixel(512, 120), kArtworkBackground));
}

TEST(StatusScreenResourcesTest, EveryScreenIsInTheBundleAtTheDisplaySize) {
    for (StatusScreen screen : allStatusScreens()) {
        const std::string name(statusScreenResourceName(screen));
        SCOPED_TRACE(name);
        const auto image = loadBundleImage(Bundle::current(), name, std::string(kStatusScreenResourceType));
        // Stops the whole test at the first missing screen, since the checks below dereference the
        // image.
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), 1024);
        EXPECT_EQ(image->height(), 768);
        EXPECT_TRUE(near(image->pixel(8, 8), kArtworkBackground));
    }
}

class LoadBundleImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("lumeport-display-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(root_ / "resources");
        // Each stream is a temporary, so its file is closed by the end of the statement, before a
        // test opens the bundle.
        std::ofstream(root_ / "info.json") << R"({"CFBundleIdentifier": "test.display"})";
        std::ofstream(root_ / "resources" / "Broken.jpg") << "not a picture";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(LoadBundleImageTest, MissingOrUndecodableResourceIsAbsent) {
    const auto bundle = Bundle::at(root_);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(loadBundleImage(*bundle, "Nothing", "jpg"), nullptr);
    EXPECT_EQ(loadBundleImage(*bundle, "Broken", "jpg"), nullptr);
}

TEST_F(LoadBundleImageTest, UndecodableScreenGivesBlackBuffer) {
    const auto bundle = Bundle::at(root_);
    ASSERT_TRUE(bundle.has_value());
    fs::copy_file(root_ / "resources" / "Broken.jpg", root_ / "resources" / "Lumeport_Error_Battery.jpg");
    // The loader holds the bundle by reference, so the bundle must outlive the list; declaring it
    // first ensures that.
    DisplayPixelBufferList list(kDisplaySize,
                                DisplayImageList([&bundle](const std::string& name, const std::string& type) {
                                    return loadBundleImage(*bundle, name, type);
                                }));
    const auto buffer = list.batteryLevelLowPixelBuffer();
    EXPECT_EQ(buffer->width(), 1024);
    // Compared exactly, without near: this opaque black is not decoded from a JPEG.
    EXPECT_EQ(buffer->pixel(512, 384), 0xFF000000u);
}

} // namespace
} // namespace lumeport
