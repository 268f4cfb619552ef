/*
 * Checks that DrawnScreens recognises a frame showing one of the application's status screens and
 * returns the separate drawing of that screen in the size asked for. AppFrame builds a frame as
 * the application sends it, decodedDrawing() gives the expected picture straight from its file,
 * and copied() strips the rows so the two can be compared. Recognition is exact: a frame with one
 * changed pixel, or of another size, gives nothing. The last test swaps the files for
 * CountedReader, to see which pictures are read, when, and how often.
 */
#include "display/drawn_screens.h"

#include "common/bundle.h"
#include "display/decoded_image.h"
#include "display/display_pixel_buffer_list.h"
#include "display/status_screen.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumeport {
namespace {

namespace fs = std::filesystem;

constexpr FrameSize kDrawnSizes[] = {{1280, 720}, {640, 480}};

// Binary mode keeps the JPEG bytes unchanged. A file that can't be opened gives an empty vector
// and no error.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The frame the application sends for a screen: its buffer as the
// application's status states make it.
struct AppFrame {
    // The list is a temporary; the buffer stays alive after it through the reference held in this
    // object. buffer is declared before pixels, and the body copies from it.
    explicit AppFrame(StatusScreen screen) : buffer(DisplayPixelBufferList(kDisplaySize).pixelBuffer(screen)) {
        const auto bytes = buffer->bytes();
        pixels.assign(bytes.begin(), bytes.end());
    }
    // The frame points into pixels and owns nothing, so it is valid only while this AppFrame
    // lives. A temporary AppFrame will do as an argument, since it lasts until the call has
    // returned.
    ArgbFrame frame() const { return {pixels.data(), buffer->bytesPerRow(), 1024, 768}; }

    PixelBufferRef buffer;
    std::vector<std::uint8_t> pixels;
};

// Takes width * 4 bytes of each row and skips the rest of the stride, so frames with and without
// padding compare equal. The copy also no longer depends on the memory behind the frame.
std::vector<std::uint8_t> copied(const ArgbFrame& frame) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.pixels + y * frame.stride;
        bytes.insert(bytes.end(), row, row + frame.width * 4);
    }
    return bytes;
}

// The drawing file of a screen for a size, decoded.
std::vector<std::uint8_t> decodedDrawing(std::string_view name, FrameSize size) {
    // A file that is missing or can't be decoded gives an empty vector, which differs from the
    // pixels of a drawn frame, so the comparison fails instead of passing unnoticed.
    const auto image = decodeJpeg(readFile(DrawnScreens::drawingPath(Bundle::current().resourcesPath(), name, size)));
    return image ? image->argb() : std::vector<std::uint8_t>{};
}

TEST(DrawnScreensTest, EveryScreenTheApplicationSendsIsDrawnForEachSize) {
    DrawnScreens screens(Bundle::current());
    // Keyed by width, which is enough to tell the two sizes apart. A set drops equal pictures, so
    // its size matches the number of screens only if no two screens share a drawing.
    std::map<std::uint32_t, std::set<std::vector<std::uint8_t>>> drawingsBySize;
    for (StatusScreen screen : allStatusScreens()) {
        const std::string_view name = statusScreenResourceName(screen);
        SCOPED_TRACE(std::string(name));
        const AppFrame app(screen);
        for (FrameSize size : kDrawnSizes) {
            const auto drawn = screens.screenAt(app.frame(), size);
            ASSERT_TRUE(drawn.has_value()) << size.width << "x" << size.height;
            EXPECT_EQ(drawn->width, size.width);
            EXPECT_EQ(drawn->height, size.height);
            const auto pixels = copied(*drawn);
            EXPECT_TRUE(pixels == decodedDrawing(name, size)) << "not the drawing of this screen";
            drawingsBySize[size.width].insert(pixels);
        }
    }
    // Sixteen different pictures at each size.
    for (const auto& [width, drawings] : drawingsBySize) EXPECT_EQ(drawings.size(), allStatusScreens().size()) << width;
}

TEST(DrawnScreensTest, EachSizeKeepsItsOwnDrawing) {
    DrawnScreens screens(Bundle::current());
    const AppFrame noCard(StatusScreen::NoCard);
    const AppFrame battery(StatusScreen::BatteryLevelLow);
    const auto wide = screens.screenAt(noCard.frame(), {1280, 720});
    ASSERT_TRUE(wide.has_value());
    // A second screen is fetched in another size before the first frame is looked at. The first
    // frame only points to its pixels, so they must not have been overwritten or moved by this
    // call.
    ASSERT_TRUE(screens.screenAt(battery.frame(), {640, 480}).has_value());
    EXPECT_TRUE(copied(*wide) == decodedDrawing(statusScreenResourceName(StatusScreen::NoCard), {1280, 720}));
}

TEST(DrawnScreensTest, FrameInPaddedRowsIsRecognised) {
    DrawnScreens screens(Bundle::current());
    const AppFrame app(StatusScreen::CardError);
    // 4096 bytes of pixels and 64 of padding make a stride of 4160. The padding holds 0x5A, so
    // recognition fails if it compares more than the pixels of a row.
    constexpr std::size_t kStride = 1024 * 4 + 64;
    std::vector<std::uint8_t> padded(kStride * 768, 0x5A);
    for (std::size_t y = 0; y < 768; ++y) std::memcpy(&padded[y * kStride], &app.pixels[y * 1024 * 4], 1024 * 4);
    EXPECT_TRUE(screens.screenAt(ArgbFrame{padded.data(), kStride, 1024, 768}, {640, 480}).has_value());
}

TEST(DrawnScreensTest, FramesThatShowNoScreenAreNotRecognised) {
    DrawnScreens screens(Bundle::current());
    const AppFrame app(StatusScreen::Default);
    // The untouched frame is recognised first, so the refusals below come from the changes made to
    // it and not from missing drawings.
    ASSERT_TRUE(screens.screenAt(app.frame(), {1280, 720}).has_value());

    const auto pattern = test::patternImage(1024, 768);
    const auto black = test::solidImage(1024, 768, 0xFF000000);
    // One step of blue in one pixel of the body text, and the lowest row
    // of the screen cleared: a picture of the screen, not the screen.
    std::vector<std::uint8_t> onePixel = app.pixels;
    // Row 600, column 517; byte 3 of an ARGB pixel is blue, and flipping its lowest bit changes it
    // by one. A check by samples or with a tolerance would miss this.
    onePixel[(600 * 1024 + 517) * 4 + 3] ^= 1;
    std::vector<std::uint8_t> lastRow = app.pixels;
    // The last 4096 bytes are row 767, so the comparison has to run to the very end of the frame.
    std::fill(lastRow.end() - 1024 * 4, lastRow.end(), 0);

    const struct {
        const char* what;
        const std::uint8_t* pixels;
    } kFrames[] = {
        {"test pattern", pattern->argb().data()},
        {"black", black->argb().data()},
        {"one pixel changed", onePixel.data()},
        {"last row changed", lastRow.data()},
    };
    for (const auto& frame : kFrames) {
        for (FrameSize size : kDrawnSizes) {
            EXPECT_FALSE(screens.screenAt(ArgbFrame{frame.pixels, 1024 * 4, 1024, 768}, size).has_value())
                << frame.what << " at " << size.width;
        }
    }
    // A frame of another size is no screen either, even a drawing of one.
    const auto drawing = decodedDrawing(statusScreenResourceName(StatusScreen::Default), {640, 480});
    // Drawings for 1280x720 exist, so the refusal is due to the frame itself, which is 640x480 and
    // not the 1024x768 the application sends.
    EXPECT_FALSE(screens.screenAt(ArgbFrame{drawing.data(), 640 * 4, 640, 480}, {1280, 720}).has_value());
}

TEST(DrawnScreensTest, SizeWithoutDrawingsGivesNothing) {
    DrawnScreens screens(Bundle::current());
    const AppFrame app(StatusScreen::MirrorUp);
    // Nothing is scaled to fit: 1920x1080 has the shape of 1280x720 and is still refused. The
    // application's own 1024x768 has no drawing either, and 720x1280 shows that width and height
    // are not interchangeable.
    for (FrameSize size : {FrameSize{1920, 1080}, FrameSize{1024, 768}, FrameSize{720, 1280}}) {
        EXPECT_FALSE(screens.screenAt(app.frame(), size).has_value()) << size.width << "x" << size.height;
    }
}

// Real screens served from memory, with the reads counted: one without a
// drawing, one whose drawing is of another size, one the application has
// no picture of.
struct CountedReader {
    std::map<std::string, int> reads;

    // The width alone marks the size, as in "Lumeport_Error_Bulb@640"; the widths used here, 1024
    // and 640, differ.
    static std::string key(std::string_view name, FrameSize size) {
        return std::string(name) + "@" + std::to_string(size.width);
    }

    // The reader keeps a pointer to this object, so the CountedReader must outlive the
    // DrawnScreens that uses it.
    DrawnScreens::JpegReader reader() {
        return [this](std::string_view name, FrameSize size) {
            ++reads[key(name, size)];
            const fs::path resources = Bundle::current().resourcesPath();
            if (name == "Lumeport_Error_Bulb" && size.width == 640) return std::vector<std::uint8_t>{};
            if (name == "Lumeport_Error_FEE" && size.width == 640) {
                // A sound JPEG with the wrong dimensions: 1280x720 where 640x480 was asked for. It
                // decodes, so only a check of its size can turn it down.
                return readFile(DrawnScreens::drawingPath(resources, name, {1280, 720}));
            }
            if (name == "Unknown") return std::vector<std::uint8_t>{};
            // The native size stands for the application's own picture, against which frames are
            // recognised; other sizes are drawings.
            if (size == kNativeFrameSize) return readFile(resources / (std::string(name) + ".jpg"));
            return readFile(DrawnScreens::drawingPath(resources, name, size));
        };
    }
};

TEST(DrawnScreensTest, DrawingsAreReadWhenFirstShownAndAbsentOnesOnce) {
    CountedReader files;
    DrawnScreens screens({"Unknown", "Lumeport_Error_Bulb", "Lumeport_Error_FEE", "Lumeport_Error_NoCard"},
                         {{640, 480}}, files.reader());
    EXPECT_TRUE(files.reads.empty()) << "read before the first frame";

    const AppFrame bulb(StatusScreen::SutterSuppedBulbTime);
    const AppFrame aperture(StatusScreen::MinimumApertureWarning);
    const AppFrame noCard(StatusScreen::NoCard);
    // Three rounds show that a drawing found absent or of the wrong size is remembered as such:
    // the counts below stay at one instead of growing with each frame.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_FALSE(screens.screenAt(bulb.frame(), {640, 480}).has_value());
        EXPECT_FALSE(screens.screenAt(aperture.frame(), {640, 480}).has_value());
        const auto drawn = screens.screenAt(noCard.frame(), {640, 480});
        ASSERT_TRUE(drawn.has_value());
        EXPECT_TRUE(copied(*drawn) == decodedDrawing("Lumeport_Error_NoCard", {640, 480}));
    }
    // The four pictures at 1024 are read to recognise frames, including the one that has none. At
    // 640 only the three screens that were shown appear; "Unknown@640" is not there, because no
    // frame ever matched it.
    EXPECT_EQ(files.reads, (std::map<std::string, int>{{"Unknown@1024", 1},
                                                       {"Lumeport_Error_Bulb@1024", 1},
                                                       {"Lumeport_Error_FEE@1024", 1},
                                                       {"Lumeport_Error_NoCard@1024", 1},
                                                       {"Lumeport_Error_Bulb@640", 1},
                                                       {"Lumeport_Error_FEE@640", 1},
                                                       {"Lumeport_Error_NoCard@640", 1}}));
    // A screen left out of the set is not recognised.
    EXPECT_FALSE(screens.screenAt(AppFrame(StatusScreen::MirrorUp).frame(), {640, 480}).has_value());
}

} // namespace
} // namespace lumeport
