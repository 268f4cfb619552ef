// The conversion of the extension's ARGB frames (bytes A, R, G, B) into the
// formats video applications ask for: solid colours land on the BT.601
// limited-range values in every format, so a swapped byte order or another
// matrix shows; sizes a format cannot hold are refused.

#include "display/client_frame_conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

namespace lumeport {
namespace {

// Both sides are even, as the formats with halved chroma need; the refusal test below takes one
// off the width.
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

struct Colour {
    const char* name;
    std::uint8_t r, g, b;
    int y, u, v; // BT.601, limited range
};

// The matrix's own values for the primaries, white and black.
constexpr Colour kColours[] = {
    {"red", 255, 0, 0, 81, 90, 240},         {"green", 0, 255, 0, 145, 54, 34}, {"blue", 0, 0, 255, 41, 240, 110},
    {"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Colour. Without it a failing parameter is printed as raw bytes.
void PrintTo(const Colour& colour, std::ostream* out) { *out << colour.name; }

// Rows follow each other without padding, so the stride is 64 * 4 = 256 bytes and the whole frame
// 8192.
std::vector<std::uint8_t> solidArgb(const Colour& colour) {
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0xFF, pixels[i + 1] = colour.r, pixels[i + 2] = colour.g, pixels[i + 3] = colour.b;
    }
    return pixels;
}

struct Converted {
    std::vector<std::uint8_t> bytes;
    ClientFrameLayout layout;
};

Converted convert(const std::vector<std::uint8_t>& argb, ClientPixelFormat format) {
    Converted out;
    // value() throws if the format refuses the size, which ends the test before a buffer is made
    // from a missing layout.
    out.layout = clientFrameLayout(format, kWidth, kHeight).value();
    // A byte the conversion skips keeps 0x5A, which is 90, and so misses its expected value. Red
    // has a U of 90 as well; there the other colours show the gap.
    out.bytes.assign(out.layout.frameBytes, 0x5A);
    EXPECT_TRUE(convertArgbFrame(ArgbFrame{argb.data(), kWidth * 4, kWidth, kHeight}, format,
                                 planesIn(out.bytes.data(), out.layout)));
    return out;
}

// Every byte of the plane at offset, length bytes, every step-th from first, is near value.
void expectPlane(const std::vector<std::uint8_t>& bytes, std::size_t first, std::size_t end, std::size_t step,
                 int value, const std::string& what) {
    // end is an exclusive index into the whole buffer, not a length counted from first.
    for (std::size_t i = first; i < end; i += step) {
        // Two steps either way leave room for rounding in the matrix. The first byte outside ends
        // the check, so a wrong plane gives one message and not thousands.
        if (std::abs(bytes[i] - value) > 2) {
            ADD_FAILURE() << what << ": byte " << i << " is " << int(bytes[i]) << ", not " << value;
            return;
        }
    }
}

class ClientFrameConversionTest : public ::testing::TestWithParam<Colour> {};

TEST_P(ClientFrameConversionTest, SolidColourLandsOnItsValuesInEveryFormat) {
    const Colour& colour = GetParam();
    const auto argb = solidArgb(colour);
    const std::size_t pixels = std::size_t{kWidth} * kHeight;

    const auto same = convert(argb, ClientPixelFormat::ARGB);
    EXPECT_EQ(same.bytes, argb);

    // The fourth byte of each pixel carries no colour and is left unchecked.
    const auto bgrx = convert(argb, ClientPixelFormat::BGRx);
    expectPlane(bgrx.bytes, 0, pixels * 4, 4, colour.b, "BGRx blue");
    expectPlane(bgrx.bytes, 1, pixels * 4, 4, colour.g, "BGRx green");
    expectPlane(bgrx.bytes, 2, pixels * 4, 4, colour.r, "BGRx red");

    // Two pixels share four bytes in the order Y, U, Y, V: luma sits on every second byte, and
    // each chroma value on every fourth.
    const auto yuy2 = convert(argb, ClientPixelFormat::YUY2);
    expectPlane(yuy2.bytes, 0, pixels * 2, 2, colour.y, "YUY2 Y");
    expectPlane(yuy2.bytes, 1, pixels * 2, 4, colour.u, "YUY2 U");
    expectPlane(yuy2.bytes, 3, pixels * 2, 4, colour.v, "YUY2 V");

    // After 2048 bytes of luma come 1024 of chroma, U and V taking turns, one pair for each 2x2
    // block.
    const auto nv12 = convert(argb, ClientPixelFormat::NV12);
    expectPlane(nv12.bytes, 0, pixels, 1, colour.y, "NV12 Y");
    expectPlane(nv12.bytes, pixels, pixels * 3 / 2, 2, colour.u, "NV12 U");
    expectPlane(nv12.bytes, pixels + 1, pixels * 3 / 2, 2, colour.v, "NV12 V");

    // The same chroma as NV12 but in two planes: U fills bytes 2048 to 2559, V fills 2560 to 3071.
    const auto i420 = convert(argb, ClientPixelFormat::I420);
    expectPlane(i420.bytes, 0, pixels, 1, colour.y, "I420 Y");
    expectPlane(i420.bytes, pixels, pixels * 5 / 4, 1, colour.u, "I420 U");
    expectPlane(i420.bytes, pixels * 5 / 4, pixels * 3 / 2, 1, colour.v, "I420 V");
}

// The colour's name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Colours, ClientFrameConversionTest, ::testing::ValuesIn(kColours),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClientFrameLayoutTest, PlanesFollowEachOtherAsSingleBlockReadersExpect) {
    const auto i420 = clientFrameLayout(ClientPixelFormat::I420, 1024, 768).value();
    EXPECT_EQ(i420.planes, 3u);
    // Luma takes 1024 * 768 = 786432 bytes and each chroma plane 512 * 384 = 196608, so V starts
    // at 983040 and the frame ends at 1179648.
    EXPECT_EQ(i420.offset, (std::array<std::uint32_t, 3>{0, 786432, 983040}));
    EXPECT_EQ(i420.stride, (std::array<std::uint32_t, 3>{1024, 512, 512}));
    EXPECT_EQ(i420.frameBytes, 1179648u);
    const auto nv12 = clientFrameLayout(ClientPixelFormat::NV12, 1024, 768).value();
    EXPECT_EQ(nv12.planes, 2u);
    EXPECT_EQ(nv12.frameBytes, 1179648u);
    EXPECT_EQ(clientFrameLayout(ClientPixelFormat::YUY2, 1024, 768)->frameBytes, 1572864u);
    EXPECT_EQ(clientFrameLayout(ClientPixelFormat::ARGB, 1024, 768)->frameBytes, 3145728u);
}

TEST(ClientFrameLayoutTest, OddSizesForChromaFormatsAreRefused) {
    // NV12 and I420 halve the chroma both ways, so both sides must be even. YUY2 halves it across
    // only, and BGRx has none and takes any of these sizes.
    EXPECT_FALSE(clientFrameLayout(ClientPixelFormat::NV12, 1023, 768));
    EXPECT_FALSE(clientFrameLayout(ClientPixelFormat::I420, 1024, 767));
    EXPECT_FALSE(clientFrameLayout(ClientPixelFormat::YUY2, 1023, 768));
    EXPECT_TRUE(clientFrameLayout(ClientPixelFormat::BGRx, 1023, 767));

    // The buffers are large enough for the full width, so the refusal of width 63 comes from the
    // size alone. The fill must survive, which shows that the check runs before the first write.
    std::vector<std::uint8_t> argb(std::size_t{kWidth} * kHeight * 4), out(argb.size(), 0x5A);
    const DestinationPlanes planes{{out.data()}, {kWidth * 4}};
    EXPECT_FALSE(
        convertArgbFrame(ArgbFrame{argb.data(), kWidth * 4, kWidth - 1, kHeight}, ClientPixelFormat::NV12, planes));
    EXPECT_EQ(out, std::vector<std::uint8_t>(argb.size(), 0x5A)) << "nothing written";
}

} // namespace
} // namespace lumeport
