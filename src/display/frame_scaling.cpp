#include "display/frame_scaling.h"

#include "display/row_copy.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace lumeport {

namespace {

std::uint32_t evenDown(std::uint64_t value) { return static_cast<std::uint32_t>(value & ~std::uint64_t{1}); }

// A centred span of length inside total, starting on an even pixel.
std::uint32_t centredOffset(std::uint32_t total, std::uint32_t length) { return evenDown((total - length) / 2); }

// Opaque black, bytes A, R, G, B: the area's first row pixel by pixel, the
// others copied from it.
void fillBlack(const ArgbDestination& to, PixelRect area) {
    if (area.width == 0 || area.height == 0) return;
    static constexpr std::uint8_t kBlack[4] = {0xFF, 0x00, 0x00, 0x00};
    std::uint8_t* first = to.pixels + area.y * to.stride + std::size_t{area.x} * 4;
    for (std::uint32_t column = 0; column < area.width; ++column) std::memcpy(first + column * 4, kBlack, 4);
    const std::size_t rowBytes = std::size_t{area.width} * 4;
    for (std::uint32_t row = 1; row < area.height; ++row) std::memcpy(first + row * to.stride, first, rowBytes);
}

// libyuv's ARGB filter across a row weighs two neighbours in 128ths that
// add up to 127, so every channel of a scaled pixel comes out up to two
// levels low, alpha too: the camera's opaque pictures would reach clients
// with alpha 0xFD. Their alpha is set back to opaque, four pixels at a time
// so that the compiler does them in one vector operation.
void makeOpaque(const ArgbDestination& to, PixelRect area) {
    constexpr std::uint32_t kAlpha = std::endian::native == std::endian::little ? 0x000000FF : 0xFF000000;
    const std::size_t rowBytes = std::size_t{area.width} * 4;
    for (std::uint32_t row = area.y; row < area.y + area.height; ++row) {
        std::uint8_t* pixels = to.pixels + row * to.stride + std::size_t{area.x} * 4;
        std::size_t at = 0;
        for (; at + 16 <= rowBytes; at += 16) {
            std::uint32_t four[4];
            std::memcpy(four, pixels + at, 16);
            for (std::uint32_t& pixel : four) pixel |= kAlpha;
            std::memcpy(pixels + at, four, 16);
        }
        for (; at < rowBytes; at += 4) pixels[at] = 0xFF;
    }
}

} // namespace

PicturePlacement placePicture(FrameSize picture, FrameSize frame, PictureFit fit) {
    const PixelRect wholePicture{0, 0, picture.width, picture.height};
    const PixelRect wholeFrame{0, 0, frame.width, frame.height};
    if (picture.width == 0 || picture.height == 0 || frame.width == 0 || frame.height == 0) {
        return {wholePicture, wholeFrame};
    }
    // Cross products compare the aspect ratios without rounding.
    const std::uint64_t pictureWide = std::uint64_t{picture.width} * frame.height;
    const std::uint64_t frameWide = std::uint64_t{frame.width} * picture.height;
    if (pictureWide == frameWide) return {wholePicture, wholeFrame};
    const bool pictureWider = pictureWide > frameWide;
    if (fit == PictureFit::Fit) {
        PixelRect shown = wholeFrame;
        if (pictureWider) {
            shown.height = evenDown(std::uint64_t{frame.width} * picture.height / picture.width);
            shown.y = centredOffset(frame.height, shown.height);
        } else {
            shown.width = evenDown(std::uint64_t{frame.height} * picture.width / picture.height);
            shown.x = centredOffset(frame.width, shown.width);
        }
        return {wholePicture, shown};
    }
    PixelRect kept = wholePicture;
    if (pictureWider) {
        kept.width = evenDown(std::uint64_t{picture.height} * frame.width / frame.height);
        kept.x = centredOffset(picture.width, kept.width);
    } else {
        kept.height = evenDown(std::uint64_t{picture.width} * frame.height / frame.width);
        kept.y = centredOffset(picture.height, kept.height);
    }
    return {kept, wholeFrame};
}

void scaleArgbFrame(const ArgbFrame& from, const ArgbDestination& to, PictureFit fit) {
    if (!from.pixels || !to.pixels || from.width == 0 || from.height == 0 || to.width == 0 || to.height == 0) return;
    if (from.width == to.width && from.height == to.height) {
        copyRows(to.pixels, to.stride, from.pixels, from.stride, std::size_t{from.width} * 4, from.height);
        return;
    }
    const auto [source, destination] = placePicture({from.width, from.height}, {to.width, to.height}, fit);
    // The bars around a fitted picture.
    fillBlack(to, {0, 0, to.width, destination.y});
    fillBlack(to, {0, destination.y + destination.height, to.width, to.height - destination.y - destination.height});
    fillBlack(to, {0, destination.y, destination.x, destination.height});
    fillBlack(to, {destination.x + destination.width, destination.y, to.width - destination.x - destination.width,
                   destination.height});
    // Each channel is filtered alike, so libyuv's byte order does not
    // matter here. Its box filter falls back to bilinear below a ratio of
    // two, and when it enlarges.
    const std::uint8_t* sourcePixels = from.pixels + source.y * from.stride + std::size_t{source.x} * 4;
    std::uint8_t* destinationPixels = to.pixels + destination.y * to.stride + std::size_t{destination.x} * 4;
    libyuv::ARGBScale(sourcePixels, static_cast<int>(from.stride), static_cast<int>(source.width),
                      static_cast<int>(source.height), destinationPixels, static_cast<int>(to.stride),
                      static_cast<int>(destination.width), static_cast<int>(destination.height), libyuv::kFilterBox);
    makeOpaque(to, destination);
}

} // namespace lumeport
