// The current frame at each client size: the native frame itself at its own
// size, each other size scaled once per frame however often it is asked
// for, scaled again for a new frame or another fit, and a status screen
// taken from its drawing for the size instead of scaled.

#include "display/sized_frames.h"

#include "display/frame_scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace lumeport {
namespace {

constexpr FrameSize kWide{1280, 720};
constexpr FrameSize kSmall{640, 480};

// Native-size ARGB pixels whose every row and column differs.
std::vector<std::uint8_t> nativePicture(std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(std::size_t{kNativeFrameSize.width} * kNativeFrameSize.height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::size_t pixel = i / 4;
        bytes[i] = 0xFF;
        bytes[i + 1] = static_cast<std::uint8_t>(pixel % kNativeFrameSize.width + seed);
        bytes[i + 2] = static_cast<std::uint8_t>(pixel / kNativeFrameSize.width);
        bytes[i + 3] = seed;
    }
    return bytes;
}

ArgbFrame frameOf(const std::vector<std::uint8_t>& bytes) {
    return {bytes.data(), std::size_t{kNativeFrameSize.width} * 4, kNativeFrameSize.width, kNativeFrameSize.height};
}

// What scaleArgbFrame draws of native at size.
std::vector<std::uint8_t> scaled(const ArgbFrame& native, FrameSize size, PictureFit fit) {
    std::vector<std::uint8_t> bytes(std::size_t{size.width} * size.height * 4);
    scaleArgbFrame(native, ArgbDestination{bytes.data(), std::size_t{size.width} * 4, size.width, size.height}, fit);
    return bytes;
}

// The rows of frame, without padding.
std::vector<std::uint8_t> rowsOf(const ArgbFrame& frame) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.pixels + y * frame.stride;
        bytes.insert(bytes.end(), row, row + std::size_t{frame.width} * 4);
    }
    return bytes;
}

TEST(SizedFramesTest, TheNativeSizeIsTheNativeFrameItself) {
    const auto picture = nativePicture(1);
    SizedFrames sizes;
    sizes.setFrame(frameOf(picture));
    const ArgbFrame native = sizes.at(kNativeFrameSize);
    EXPECT_EQ(native.pixels, picture.data());
    EXPECT_EQ(native.stride, std::size_t{kNativeFrameSize.width} * 4);
    EXPECT_EQ(native.width, kNativeFrameSize.width);
    EXPECT_EQ(native.height, kNativeFrameSize.height);
    EXPECT_EQ(sizes.scaledFrames(), 0u);
}

TEST(SizedFramesTest, EachSizeIsScaledOncePerFrameAndAgainForANewFrame) {
    const auto first = nativePicture(1);
    const auto second = nativePicture(2);
    SizedFrames sizes;
    sizes.setFrame(frameOf(first));

    const ArgbFrame wide = sizes.at(kWide);
    EXPECT_EQ(wide.width, kWide.width);
    EXPECT_EQ(wide.height, kWide.height);
    EXPECT_EQ(rowsOf(wide), scaled(frameOf(first), kWide, PictureFit::Fit));
    // Asking for a second size keeps the first one's pixels where they are.
    const ArgbFrame small = sizes.at(kSmall);
    EXPECT_EQ(rowsOf(small), scaled(frameOf(first), kSmall, PictureFit::Fit));
    EXPECT_EQ(rowsOf(wide), scaled(frameOf(first), kWide, PictureFit::Fit));
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(sizes.at(kWide).pixels, wide.pixels);
        EXPECT_EQ(sizes.at(kSmall).pixels, small.pixels);
        EXPECT_EQ(sizes.at(kNativeFrameSize).pixels, first.data());
    }
    EXPECT_EQ(sizes.scaledFrames(), 2u);

    sizes.setFrame(frameOf(second));
    EXPECT_EQ(sizes.at(kNativeFrameSize).pixels, second.data());
    const ArgbFrame nextWide = sizes.at(kWide);
    EXPECT_EQ(sizes.scaledFrames(), 3u) << "only the size asked for is scaled";
    EXPECT_EQ(nextWide.pixels, wide.pixels) << "into the buffer kept for the size";
    EXPECT_EQ(rowsOf(nextWide), scaled(frameOf(second), kWide, PictureFit::Fit));
    sizes.at(kWide);
    EXPECT_EQ(rowsOf(sizes.at(kSmall)), scaled(frameOf(second), kSmall, PictureFit::Fit));
    EXPECT_EQ(sizes.scaledFrames(), 4u);
}

TEST(SizedFramesTest, AnotherFitRescalesTheCurrentFrame) {
    const auto picture = nativePicture(3);
    SizedFrames sizes(nullptr, PictureFit::Fit);
    sizes.setFrame(frameOf(picture));
    EXPECT_EQ(rowsOf(sizes.at(kWide)), scaled(frameOf(picture), kWide, PictureFit::Fit));

    sizes.setPictureFit(PictureFit::Fill);
    EXPECT_EQ(sizes.pictureFit(), PictureFit::Fill);
    const auto filled = rowsOf(sizes.at(kWide));
    EXPECT_EQ(filled, scaled(frameOf(picture), kWide, PictureFit::Fill));
    EXPECT_NE(filled, scaled(frameOf(picture), kWide, PictureFit::Fit));
    EXPECT_EQ(sizes.scaledFrames(), 2u);

    // The next frame keeps the new fit.
    sizes.setFrame(frameOf(picture));
    EXPECT_EQ(rowsOf(sizes.at(kWide)), filled);
}

// Recognises one frame (by its pixels) as a screen, drawn for 1280x720
// only, and counts what it is asked.
class FakeScreens : public ScreenArtwork {
public:
    explicit FakeScreens(const std::uint8_t* screenPixels) : screenPixels_(screenPixels) {}

    std::optional<ArgbFrame> screenAt(const ArgbFrame& frame, FrameSize size) override {
        asked.push_back({frame.pixels, size});
        if (frame.pixels != screenPixels_ || !(size == kWide)) return std::nullopt;
        return ArgbFrame{drawing.data(), std::size_t{kWide.width} * 4, kWide.width, kWide.height};
    }

    struct Question {
        const std::uint8_t* frame;
        FrameSize size;
    };
    std::vector<Question> asked;
    std::vector<std::uint8_t> drawing = std::vector<std::uint8_t>(std::size_t{kWide.width} * kWide.height * 4, 0x42);

private:
    const std::uint8_t* screenPixels_;
};

TEST(SizedFramesTest, AScreenIsTakenFromItsDrawingForTheSizeInsteadOfScaled) {
    const auto screen = nativePicture(4);
    const auto live = nativePicture(5);
    auto screens = std::make_shared<FakeScreens>(screen.data());
    SizedFrames sizes(screens);

    sizes.setFrame(frameOf(screen));
    EXPECT_EQ(sizes.at(kNativeFrameSize).pixels, screen.data());
    EXPECT_TRUE(screens->asked.empty()) << "the native size is never drawn";
    for (int again = 0; again < 2; ++again) {
        const ArgbFrame wide = sizes.at(kWide);
        EXPECT_EQ(wide.pixels, screens->drawing.data());
        EXPECT_EQ(wide.width, kWide.width);
        EXPECT_EQ(wide.height, kWide.height);
    }
    ASSERT_EQ(screens->asked.size(), 1u) << "asked once per frame and size";
    EXPECT_EQ(screens->asked[0].frame, screen.data());
    EXPECT_EQ(screens->asked[0].size, kWide);
    EXPECT_EQ(sizes.scaledFrames(), 0u);

    // No drawing at this size: the screen is scaled.
    EXPECT_EQ(rowsOf(sizes.at(kSmall)), scaled(frameOf(screen), kSmall, PictureFit::Fit));
    ASSERT_EQ(screens->asked.size(), 2u);
    EXPECT_EQ(screens->asked[1].size, kSmall);
    EXPECT_EQ(sizes.scaledFrames(), 1u);

    // A live frame after the screen is scaled, not the drawing kept.
    sizes.setFrame(frameOf(live));
    const ArgbFrame wide = sizes.at(kWide);
    EXPECT_NE(wide.pixels, screens->drawing.data());
    EXPECT_EQ(rowsOf(wide), scaled(frameOf(live), kWide, PictureFit::Fit));
    ASSERT_EQ(screens->asked.size(), 3u);
    EXPECT_EQ(screens->asked[2].frame, live.data());
    EXPECT_EQ(sizes.scaledFrames(), 2u);

    // And the screen again is its drawing again.
    sizes.setFrame(frameOf(screen));
    EXPECT_EQ(sizes.at(kWide).pixels, screens->drawing.data());
    EXPECT_EQ(sizes.scaledFrames(), 2u);
}

} // namespace
} // namespace lumeport
