#pragma once

// The one conversion of a frame on its way to a video application: from the
// ARGB frame of the extension's logic (bytes A, R, G, B) into the pixel
// format the application negotiated, straight into its buffer. Every output
// of the virtual camera converts through here.

#include "display/client_pixel_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumeport {

// Where the planes of a frame lie in one buffer block, for a format and a
// size: plane i starts offset[i] bytes into the block, its rows stride[i]
// bytes apart. The planes follow each other without gaps, as the usual
// readers of a single-block frame expect.
struct ClientFrameLayout {
    ClientPixelFormat format = ClientPixelFormat::ARGB;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t planes = 0;
    std::array<std::uint32_t, 3> offset{};
    std::array<std::uint32_t, 3> stride{};
    std::uint32_t frameBytes = 0;
};

// The layout of a frame in format, or nothing for a size the format cannot
// hold (the chroma formats need an even width and height).
std::optional<ClientFrameLayout> clientFrameLayout(ClientPixelFormat format, std::uint32_t width, std::uint32_t height);

// A frame of ARGB pixels: height rows of width pixels, stride bytes apart.
struct ArgbFrame {
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The destination: one pointer and row stride per plane.
struct DestinationPlanes {
    std::array<std::uint8_t*, 3> data{};
    std::array<std::uint32_t, 3> stride{};
};

// The planes of layout inside a block starting at block.
DestinationPlanes planesIn(std::uint8_t* block, const ClientFrameLayout& layout);

// Converts frame into format, writing the destination planes: ARGB is a
// plain copy, BGRx a byte shuffle, the YUV formats the BT.601 limited-range
// matrix of webcams. False, with nothing written, for a frame size the
// format cannot hold.
bool convertArgbFrame(const ArgbFrame& frame, ClientPixelFormat format, const DestinationPlanes& destination);

} // namespace lumeport
