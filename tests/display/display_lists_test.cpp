/*
 * Checks that the two lists of status pictures load each image when it is first asked for, keep
 * it, and pair each accessor with the right resource. ScriptedImages stands in for the loader: it
 * makes a small image whose colour depends on the resource name and logs each request, so a pixel
 * tells which image was used and the log tells how often it was loaded. kScreens ties every name
 * to its image and buffer accessors, and the tests walk that table.
 */
#include "display/display_image_list.h"
#include "display/display_pixel_buffer_list.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace lumeport {
namespace {

constexpr std::uint32_t kBlack = 0xFF000000;

// Serves 8x8 images of a colour derived from the resource name, and counts
// every load.
struct ScriptedImages {
    // Holds "name.type" for each request in order, failed ones included.
    std::vector<std::string> loads;
    std::vector<std::string> missing;

    // Keeps the low 24 bits of the hash as the colour, makes it opaque, and sets the lowest bit of
    // each channel. A hash of zero thus gives 0xFF010101, so no image can pass for the black
    // around it.
    static std::uint32_t colourOf(const std::string& name) {
        return 0xFF000000u | (static_cast<std::uint32_t>(std::hash<std::string>{}(name)) & 0x00FFFFFFu) | 0x00010101u;
    }

    // The loader keeps a pointer to this object, which must therefore outlive each list made from
    // it; the tests declare it first. Each call returns a new list with nothing loaded, though all
    // of them write to the same log.
    DisplayImageList list() {
        return DisplayImageList([this](const std::string& name, const std::string& type) {
            loads.push_back(name + "." + type);
            if (std::find(missing.begin(), missing.end(), name) != missing.end()) {
                return std::shared_ptr<const DecodedImage>();
            }
            return test::solidImage(8, 8, colourOf(name));
        });
    }
};

// Member pointers let one loop call every accessor, as in (list.*screen.image)().
struct Screen {
    const char* resource;
    std::shared_ptr<const DecodedImage> (DisplayImageList::*image)();
    PixelBufferRef (DisplayPixelBufferList::*buffer)();
};

// Sixteen screens. The black buffer is not among them because it has no resource, so the tests
// read it separately.
const Screen kScreens[] = {
    {"Lumeport_Screen_v1.2.0", &DisplayImageList::defaultImage, &DisplayPixelBufferList::defaultPixelBuffer},
    {"Lumeport_Error_TempRise", &DisplayImageList::highTemperatureImage,
     &DisplayPixelBufferList::highTemperaturePixelBuffer},
    {"Lumeport_Error_Battery", &DisplayImageList::batteryLevelLowImage,
     &DisplayPixelBufferList::batteryLevelLowPixelBuffer},
    {"Lumeport_Error_NoCard", &DisplayImageList::noCardImage, &DisplayPixelBufferList::noCardPixelBuffer},
    {"Lumeport_Error_CardError", &DisplayImageList::cardErrorImage, &DisplayPixelBufferList::cardErrorPixelBuffer},
    {"Lumeport_Error_ExpMode", &DisplayImageList::exposureModeImage, &DisplayPixelBufferList::exposureModePixelBuffer},
    {"Lumeport_Error_MountAdapterFWVer", &DisplayImageList::kmxVersionWarningImage,
     &DisplayPixelBufferList::kmxVersionWarningPixelBuffer},
    {"Lumeport_Error_Bulb", &DisplayImageList::sutterSuppedBulbTimeImage,
     &DisplayPixelBufferList::sutterSuppedBulbTimePixelBuffer},
    {"Lumeport_Error_Retractable", &DisplayImageList::lensRetractingImage,
     &DisplayPixelBufferList::lensRetractingPixelBuffer},
    {"Lumeport_Error_NonCPU", &DisplayImageList::cpuLensNotMountedImage,
     &DisplayPixelBufferList::cpuLensNotMountedPixelBuffer},
    {"Lumeport_Error_FEE", &DisplayImageList::minimumApertureWarningImage,
     &DisplayPixelBufferList::minimumApertureWarningPixelBuffer},
    {"Lumeport_Error_Mirrorup", &DisplayImageList::mirrorUpImage, &DisplayPixelBufferList::mirrorUpPixelBuffer},
    {"Lumeport_Error_General", &DisplayImageList::otherPTPErrorImage,
     &DisplayPixelBufferList::otherPTPErrorPixelBuffer},
    {"Lumeport_Error_OtherApps", &DisplayImageList::otherAppsRunningImage,
     &DisplayPixelBufferList::otherAppsRunningPixelBuffer},
    {"Lumeport_Status_LiveViewPaused", &DisplayImageList::liveViewPausedImage,
     &DisplayPixelBufferList::liveViewPausedPixelBuffer},
    {"Lumeport_Error_Setup", &DisplayImageList::setupFailedImage, &DisplayPixelBufferList::setupFailedPixelBuffer},
};

TEST(DisplayImageListTest, EachAccessorLoadsItsOwnJpgResourceOnce) {
    ScriptedImages images;
    auto list = images.list();
    EXPECT_TRUE(images.loads.empty()) << "nothing is loaded before it is asked for";
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(screen.resource);
        // Emptied for each screen, so the log compared below holds what this accessor alone asked
        // for: one entry after two reads.
        images.loads.clear();
        const auto first = (list.*screen.image)();
        const auto second = (list.*screen.image)();
        ASSERT_NE(first, nullptr);
        // The same pointer, not just an equal picture: the second read returns the kept image.
        EXPECT_EQ(first, second);
        EXPECT_EQ(first->pixel(0, 0), ScriptedImages::colourOf(screen.resource));
        EXPECT_EQ(images.loads, std::vector<std::string>{std::string(screen.resource) + ".jpg"});
    }
}

TEST(DisplayPixelBufferListTest, EachBufferIsBuiltFromTheImageOfTheSameScreen) {
    ScriptedImages images;
    DisplayPixelBufferList list(kDisplaySize, images.list());
    EXPECT_TRUE(images.loads.empty());
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(screen.resource);
        const auto buffer = (list.*screen.buffer)();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->width(), 1024);
        EXPECT_EQ(buffer->height(), 768);
        // The 8x8 image sits at the centre, black around it.
        EXPECT_EQ(buffer->pixel(512, 384), ScriptedImages::colourOf(screen.resource));
        // Centred in 1024x768, the 8x8 image covers columns 508 to 515 and rows 380 to 387, so
        // (512, 384) lies inside it and the corner well outside.
        EXPECT_EQ(buffer->pixel(0, 0), kBlack);
    }
    EXPECT_EQ(images.loads.size(), std::size(kScreens));
}

TEST(DisplayPixelBufferListTest, SameBufferObjectOnEveryReadOfOneList) {
    ScriptedImages images;
    DisplayPixelBufferList list(kDisplaySize, images.list());
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(screen.resource);
        EXPECT_EQ((list.*screen.buffer)(), (list.*screen.buffer)());
    }
    // Reading the black buffer must leave the load count below at one per screen.
    EXPECT_EQ(list.blackPixelBuffer(), list.blackPixelBuffer());
    EXPECT_EQ(images.loads.size(), std::size(kScreens)) << "one load per screen, however often it is read";
}

TEST(DisplayPixelBufferListTest, TwoListsNeverShareBuffers) {
    // Both lists draw on the same images, so their buffers look alike and only the objects can
    // differ. Even the black buffer belongs to its list and is not common to all.
    ScriptedImages images;
    DisplayPixelBufferList first(kDisplaySize, images.list());
    DisplayPixelBufferList second(kDisplaySize, images.list());
    EXPECT_NE(first.defaultPixelBuffer(), second.defaultPixelBuffer());
    EXPECT_NE(first.blackPixelBuffer(), second.blackPixelBuffer());
    EXPECT_NE(first.noCardPixelBuffer(), second.noCardPixelBuffer());
}

TEST(DisplayPixelBufferListTest, MissingImageGivesBlackBufferAndIsNeverLoadedAgain) {
    ScriptedImages images;
    // The loader returns null for this name but still logs the request, which is how a second
    // attempt would show.
    images.missing = {"Lumeport_Error_NoCard"};
    DisplayPixelBufferList list(kDisplaySize, images.list());

    const auto buffer = list.noCardPixelBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->width(), 1024);
    EXPECT_EQ(buffer->height(), 768);
    EXPECT_EQ(buffer->pixel(512, 384), kBlack);
    EXPECT_EQ(buffer->pixel(0, 0), kBlack);
    // The black replacement is kept like a real buffer, so a later read returns the same object
    // and causes no new load.
    EXPECT_EQ(list.noCardPixelBuffer(), buffer);
    EXPECT_EQ(images.loads, std::vector<std::string>{"Lumeport_Error_NoCard.jpg"});

    // The image list alone also remembers the absence.
    auto imageList = images.list();
    // Drops the buffer list's request from the log, so the count below belongs to the new image
    // list.
    images.loads.clear();
    EXPECT_EQ(imageList.noCardImage(), nullptr);
    // A null result counts as an answer: the list must tell "not asked yet" from "asked and
    // absent", or it would load again here.
    EXPECT_EQ(imageList.noCardImage(), nullptr);
    EXPECT_EQ(images.loads.size(), 1u);
}

TEST(DisplayPixelBufferListTest, BlackBufferLoadsNothingAndUsesTheListSize) {
    ScriptedImages images;
    // The fractions are cut off and not rounded for the buffer, so 240.7 gives 240 rows and not
    // 241, while displaySize() returns the size as it was given.
    DisplayPixelBufferList list(Size{320.5, 240.7}, images.list());
    const auto black = list.blackPixelBuffer();
    EXPECT_EQ(black->width(), 320);
    EXPECT_EQ(black->height(), 240);
    EXPECT_EQ(black->pixel(160, 120), kBlack);
    EXPECT_TRUE(images.loads.empty());
    EXPECT_EQ(list.displaySize(), (Size{320.5, 240.7}));
}

} // namespace
} // namespace lumeport
