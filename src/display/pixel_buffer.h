#pragma once

#include "display/display_size.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace lumeport {

class BitmapContext;
class DecodedImage;

// A whole-number size in pixels.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A frame: width x height pixels of 32-bit ARGB, alpha premultiplied, bytes
// in memory alpha, red, green, blue. Rows run from the top of the picture
// down, each bytesPerRow() bytes long. Every buffer this system makes is
// opaque. Buffers are shared read-only once made (PixelBufferRef); the
// pixels never change after creation.
//
// A buffer made from an image is drawn when first needed: writePixels()
// draws it straight into the memory that carries the frame on (a media
// buffer), so a camera JPEG is decoded once into its final place; any other
// access draws it into the buffer's own memory first.
class PixelBuffer {
public:
    // Pixel-format code of 32-bit ARGB.
    static constexpr std::uint32_t kPixelFormat32ARGB = 32;
    static constexpr std::size_t kBytesPerPixel = 4;
    // Type identifier reported by typeID() for every pixel buffer.
    static constexpr unsigned long kTypeID = 1;

    using Renderer = std::function<void(BitmapContext&)>;

    // A new buffer of the given size and format whose pixels the renderer
    // draws. nullptr when the size is not positive, the format is not
    // 32-bit ARGB, or the memory cannot be allocated. The pixels start
    // undefined: the renderer is expected to cover them.
    static std::shared_ptr<PixelBuffer> create(PixelSize size, std::uint32_t pixelFormatType, const Renderer& renderer);

    // A new buffer of targetSize (each dimension truncated toward zero)
    // holding the image centred at its natural size on opaque black; a
    // smaller image gets a black border, a larger one is cropped equally on
    // opposite sides. Without an image the buffer is plain opaque black.
    // Never nullptr: a size that is not finite or a buffer that cannot be
    // allocated ends the process.
    static std::shared_ptr<const PixelBuffer> create(const std::shared_ptr<const DecodedImage>& image, Size targetSize);

    // Frees the pixel memory kept for reuse by buffers that are gone. For a
    // process that has just let its last large buffer go and will not make
    // one at frame rate for a while.
    static void releaseKeptMemory();

    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    bool isPlanar() const { return false; }
    std::size_t dataSize() const { return bytesPerRow_ * static_cast<std::size_t>(height_); }
    std::uint32_t pixelFormatType() const { return pixelFormatType_; }
    unsigned long typeID() const { return kTypeID; }

    // Writes the pixels into height() rows of width() * 4 bytes, stride
    // bytes apart (stride >= width() * 4). The first write of pixels not yet
    // drawn draws them straight into the destination; later ones copy.
    void writePixels(std::uint8_t* destination, std::size_t stride) const;

    // All pixel bytes, dataSize() long.
    std::span<const std::uint8_t> bytes() const { return {drawnData(), dataSize()}; }
    // The bytes of row y (0 is the top row), width() * 4 long.
    std::span<const std::uint8_t> row(int y) const;
    // The pixel at column x of row y (0, 0 is the top left) as 0xAARRGGBB.
    std::uint32_t pixel(int x, int y) const;

    // Seven lines for diagnostics: width, height, bytesPerRow, isPlanar,
    // dataSize, pixelFormatType, typeID, each label right-aligned so that
    // label, colon and space fill 18 characters.
    std::string description() const;

private:
    PixelBuffer(int width, int height, std::size_t bytesPerRow, std::uint32_t pixelFormatType,
                std::unique_ptr<std::uint8_t[]> data);

    static std::shared_ptr<PixelBuffer> allocate(PixelSize size, std::uint32_t pixelFormatType, bool withMemory);
    // Draws pending pixels into the buffer's own memory.
    const std::uint8_t* drawnData() const;
    void draw(std::uint8_t* destination, std::size_t stride, const Renderer& renderer) const;

    int width_;
    int height_;
    std::size_t bytesPerRow_;
    std::uint32_t pixelFormatType_;
    mutable std::mutex drawMutex_;
    // The drawing still to be done; empty once the own memory holds it.
    mutable Renderer pending_;
    mutable bool drawnElsewhere_ = false;
    mutable std::unique_ptr<std::uint8_t[]> data_;
};

using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

} // namespace lumeport
