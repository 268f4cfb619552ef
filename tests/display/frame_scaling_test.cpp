// Scaling the camera's frames to the client sizes: where a picture goes in
// a frame of another aspect ratio (fitted on black or filling it, centred,
// on even pixels), and the pixels scaleArgbFrame writes: bars of opaque
// black, the picture's colours where placed, nothing of the cropped part,
// nothing past a row's end, and a plain copy at the same size.

#include "display/frame_scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <utility>
#include <vector>

namespace lumeport {

void PrintTo(const PixelRect& r, std::ostream* out) {
    *out << "{" << r.x << "," << r.y << "," << r.width << "," << r.height << "}";
}

namespace {

struct PlaceCase {
    FrameSize picture;
    FrameSize frame;
    PictureFit fit;
    PixelRect source;
    PixelRect destination;
};

std::ostream& operator<<(std::ostream& out, const PlaceCase& c) {
    return out << c.picture.width << "x" << c.picture.height << " into " << c.frame.width << "x" << c.frame.height
               << (c.fit == PictureFit::Fit ? " fit" : " fill");
}

constexpr PlaceCase kPlaceCases[] = {
    // The native 4:3 picture into 16:9: pillarbox, or its top and bottom cropped.
    {{1024, 768}, {1280, 720}, PictureFit::Fit, {0, 0, 1024, 768}, {160, 0, 960, 720}},
    {{1024, 768}, {1280, 720}, PictureFit::Fill, {0, 96, 1024, 576}, {0, 0, 1280, 720}},
    // The same aspect ratio, smaller or the same: the whole into the whole.
    {{1024, 768}, {640, 480}, PictureFit::Fit, {0, 0, 1024, 768}, {0, 0, 640, 480}},
    {{1024, 768}, {640, 480}, PictureFit::Fill, {0, 0, 1024, 768}, {0, 0, 640, 480}},
    {{1024, 768}, {1024, 768}, PictureFit::Fit, {0, 0, 1024, 768}, {0, 0, 1024, 768}},
    {{1024, 768}, {1024, 768}, PictureFit::Fill, {0, 0, 1024, 768}, {0, 0, 1024, 768}},
    // A 16:9 picture into 4:3: letterbox, or its sides cropped.
    {{1280, 720}, {1024, 768}, PictureFit::Fit, {0, 0, 1280, 720}, {0, 96, 1024, 576}},
    {{1280, 720}, {1024, 768}, PictureFit::Fill, {160, 0, 960, 720}, {0, 0, 1024, 768}},
    {{1280, 720}, {640, 480}, PictureFit::Fit, {0, 0, 1280, 720}, {0, 60, 640, 360}},
    {{1280, 720}, {640, 480}, PictureFit::Fill, {160, 0, 960, 720}, {0, 0, 640, 480}},
    // Ratios that do not divide evenly: sizes and offsets rounded down to
    // even pixels (359.68 rows, a 61-row bar; 749.33 columns, 126 cropped).
    {{1000, 562}, {640, 480}, PictureFit::Fit, {0, 0, 1000, 562}, {0, 60, 640, 358}},
    {{1000, 562}, {640, 480}, PictureFit::Fill, {126, 0, 748, 562}, {0, 0, 640, 480}},
    // No picture: nothing to place.
    {{0, 0}, {640, 480}, PictureFit::Fit, {0, 0, 0, 0}, {0, 0, 640, 480}},
};

TEST(PlacePictureTest, PlacesEachCaseAsExpected) {
    for (const PlaceCase& c : kPlaceCases) {
        SCOPED_TRACE(::testing::Message() << c);
        const PicturePlacement placement = placePicture(c.picture, c.frame, c.fit);
        EXPECT_EQ(placement.source, c.source);
        EXPECT_EQ(placement.destination, c.destination);
    }
}

// Over many pairs of even sizes: the placement lies inside both, is even,
// centred to within the even rounding, spans the frame (fit) or the picture
// (fill) in one direction and keeps the picture's aspect ratio to within
// the rounding.
TEST(PlacePictureTest, PlacementsAreEvenCentredInsideAndKeepTheAspectRatio) {
    const FrameSize sizes[] = {{1024, 768}, {1280, 720}, {640, 480}, {1920, 1080}, {1000, 562},
                               {720, 1280}, {802, 600},  {96, 2},    {2, 96},     {1366, 768}};
    for (const FrameSize picture : sizes) {
        for (const FrameSize frame : sizes) {
            for (const PictureFit fit : {PictureFit::Fit, PictureFit::Fill}) {
                SCOPED_TRACE(::testing::Message() << (PlaceCase{picture, frame, fit, {}, {}}));
                const auto [source, destination] = placePicture(picture, frame, fit);
                for (const auto& [rect, outer] : {std::pair{source, picture}, std::pair{destination, frame}}) {
                    EXPECT_EQ(rect.x % 2 + rect.y % 2 + rect.width % 2 + rect.height % 2, 0u);
                    EXPECT_LE(rect.x + rect.width, outer.width);
                    EXPECT_LE(rect.y + rect.height, outer.height);
                    const auto marginsDiffer = [](std::uint32_t before, std::uint32_t after) {
                        return std::abs(static_cast<int>(before) - static_cast<int>(after));
                    };
                    EXPECT_LE(marginsDiffer(rect.x, outer.width - rect.x - rect.width), 2);
                    EXPECT_LE(marginsDiffer(rect.y, outer.height - rect.y - rect.height), 2);
                }
                const PixelRect whole = fit == PictureFit::Fit
                                            ? PixelRect{0, 0, picture.width, picture.height}
                                            : PixelRect{0, 0, frame.width, frame.height};
                EXPECT_EQ(fit == PictureFit::Fit ? source : destination, whole);
                const FrameSize spanned = fit == PictureFit::Fit ? frame : picture;
                const PixelRect& partial = fit == PictureFit::Fit ? destination : source;
                EXPECT_TRUE(partial.width == spanned.width || partial.height == spanned.height);
                // |w1/h1 - w2/h2| as cross products: the shortened side is off
                // by less than two pixels.
                const auto cross = [](PixelRect a, PixelRect b) {
                    return std::llabs(static_cast<long long>(a.width) * b.height -
                                      static_cast<long long>(a.height) * b.width);
                };
                const long long longest = std::max({source.width, source.height, destination.width, destination.height});
                EXPECT_LT(cross(source, destination), 2 * longest);
            }
        }
    }
}

// An ARGB image (bytes A, R, G, B) with padding after each row.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> bytes;

    Image(std::uint32_t w, std::uint32_t h, std::size_t padding, std::uint8_t fill)
        : width(w), height(h), stride(std::size_t{w} * 4 + padding), bytes(stride * h, fill) {}

    // 0xAARRGGBB
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = bytes.data() + y * stride + std::size_t{x} * 4;
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint32_t colour) {
        std::uint8_t* p = bytes.data() + y * stride + std::size_t{x} * 4;
        p[0] = static_cast<std::uint8_t>(colour >> 24), p[1] = static_cast<std::uint8_t>(colour >> 16);
        p[2] = static_cast<std::uint8_t>(colour >> 8), p[3] = static_cast<std::uint8_t>(colour);
    }
    ArgbFrame frame() const { return {bytes.data(), stride, width, height}; }
    ArgbDestination destination() { return {bytes.data(), stride, width, height}; }
    // Whether the bytes after every row still hold value.
    bool paddingHolds(std::uint8_t value) const {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::size_t i = std::size_t{width} * 4; i < stride; ++i) {
                if (bytes[y * stride + i] != value) return false;
            }
        }
        return true;
    }
};

constexpr std::uint8_t kUnwritten = 0xA5;
constexpr std::uint32_t kBlack = 0xFF000000;

// libyuv's ARGB filter across a row weighs two neighbours in 128ths that
// add up to 127, so a scaled colour comes out up to two levels below the
// picture's (255 as 253). The camera's pictures are opaque and stay so:
// alpha is exact.
bool scaledFrom(std::uint32_t got, std::uint32_t colour) {
    if ((got >> 24) != (colour >> 24)) return false;
    for (const int shift : {16, 8, 0}) {
        const int wanted = static_cast<int>((colour >> shift) & 0xFF);
        const int value = static_cast<int>((got >> shift) & 0xFF);
        if (value > wanted || value < wanted - 2) return false;
    }
    return true;
}

bool inside(PixelRect r, std::uint32_t x, std::uint32_t y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The cases that scale, as the placement table has them.
std::vector<PlaceCase> scaledCases() {
    std::vector<PlaceCase> cases;
    for (const PlaceCase& c : kPlaceCases) {
        if (c.picture.width != 0 && !(c.picture == c.frame)) cases.push_back(c);
    }
    return cases;
}

// A flat picture keeps its colour where placed, opaque, and the bars are
// bytes FF 00 00 00; the destination's padding is never written.
TEST(ScaleArgbFrameTest, AFlatPictureKeepsItsColourOnOpaqueBlackBars) {
    for (const std::uint32_t colour : {0xFF3C78B4u, 0xFFFFFFFFu, 0xFF020100u}) {
        for (const PlaceCase& c : scaledCases()) {
            SCOPED_TRACE(::testing::Message() << c << ", colour " << std::hex << colour);
            Image picture(c.picture.width, c.picture.height, 8, 0x11);
            for (std::uint32_t y = 0; y < picture.height; ++y) {
                for (std::uint32_t x = 0; x < picture.width; ++x) picture.set(x, y, colour);
            }
            Image frame(c.frame.width, c.frame.height, 12, kUnwritten);
            scaleArgbFrame(picture.frame(), frame.destination(), c.fit);

            std::size_t wrong = 0;
            for (std::uint32_t y = 0; y < frame.height; ++y) {
                for (std::uint32_t x = 0; x < frame.width; ++x) {
                    const bool shown = inside(c.destination, x, y);
                    const std::uint32_t expected = shown ? colour : kBlack;
                    const bool right = shown ? scaledFrom(frame.at(x, y), colour) : frame.at(x, y) == kBlack;
                    if (!right && wrong++ < 5) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << frame.at(x, y)
                                      << ", not " << expected;
                    }
                }
            }
            EXPECT_EQ(wrong, 0u);
            EXPECT_TRUE(frame.paddingHolds(kUnwritten));
        }
    }
}

// A picture whose shown part has a colour per quadrant, none with blue in
// it, and whose cropped part and row padding are blue: each quadrant lands
// where the placement puts it, its colour away from the quadrants' borders,
// and no blue reaches the frame, so the crop is where it should be and no
// filter reads past it.
TEST(ScaleArgbFrameTest, QuadrantsLandWhereThePlacementPutsThemAndTheCropStaysOut) {
    constexpr std::uint32_t kQuadrants[2][2] = {{0xFFF00000, 0xFF00F000}, {0xFFF0F000, 0xFF406000}};
    constexpr std::uint32_t kCropped = 0xFF0000FF;
    constexpr std::uint32_t kBorder = 4; // destination pixels either side of a quadrant border
    for (const PlaceCase& c : scaledCases()) {
        SCOPED_TRACE(::testing::Message() << c);
        Image picture(c.picture.width, c.picture.height, 16, 0xFF); // padding FF FF FF FF
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            for (std::uint32_t x = 0; x < picture.width; ++x) {
                const bool shown = inside(c.source, x, y);
                const bool right = x >= c.source.x + c.source.width / 2;
                const bool bottom = y >= c.source.y + c.source.height / 2;
                picture.set(x, y, shown ? kQuadrants[bottom][right] : kCropped);
            }
        }
        Image frame(c.frame.width, c.frame.height, 12, kUnwritten);
        scaleArgbFrame(picture.frame(), frame.destination(), c.fit);

        const PixelRect d = c.destination;
        const std::uint32_t middleX = d.x + d.width / 2;
        const std::uint32_t middleY = d.y + d.height / 2;
        std::size_t wrong = 0;
        std::size_t checked = 0;
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                const std::uint32_t got = frame.at(x, y);
                if ((got & 0xFF) != 0 && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " has blue: " << std::hex << got;
                }
                const bool shown = inside(d, x, y);
                if (shown && ((got >> 24) != 0xFF) && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is not opaque: " << std::hex << got;
                }
                std::uint32_t expected = kBlack;
                if (shown) {
                    const bool nearBorder = (x + kBorder >= middleX && x < middleX + kBorder) ||
                                            (y + kBorder >= middleY && y < middleY + kBorder);
                    if (nearBorder) continue;
                    expected = kQuadrants[y >= middleY][x >= middleX];
                }
                ++checked;
                if (!(shown ? scaledFrom(got, expected) : got == kBlack) && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got << ", not " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(checked, std::size_t{frame.width} * frame.height * 9 / 10);
        EXPECT_TRUE(frame.paddingHolds(kUnwritten));
    }
}

// At the same size the rows are copied byte for byte, whatever the fit and
// the strides on either side, and the padding is left alone.
TEST(ScaleArgbFrameTest, TheSameSizeIsAByteCopyOfTheRows) {
    for (const PictureFit fit : {PictureFit::Fit, PictureFit::Fill}) {
        Image picture(1024, 768, 12, 0);
        for (std::size_t i = 0; i < picture.bytes.size(); ++i) picture.bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
        Image frame(1024, 768, 20, kUnwritten);
        scaleArgbFrame(picture.frame(), frame.destination(), fit);
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            ASSERT_TRUE(std::equal(frame.bytes.begin() + y * frame.stride,
                                   frame.bytes.begin() + y * frame.stride + frame.width * 4,
                                   picture.bytes.begin() + y * picture.stride))
                << "row " << y;
        }
        EXPECT_TRUE(frame.paddingHolds(kUnwritten));
    }
}

} // namespace
} // namespace lumeport
