#include "display/pixel_buffer.h"

#include "common/log.h"
#include "display/bitmap_context.h"
#include "display/decoded_image.h"

#include <cmath>
#include <limits>
#include <new>

namespace lumeport {

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000;

// Truncates one dimension toward zero. The size is a precondition of the
// callers (the display size); a value that is not a finite 64-bit number
// is a defect of the program.
std::int64_t wholePixels(double value) {
    // 2^63 is the first double outside the signed 64-bit range.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit) {
        fatalError("pixel buffer dimension is not a finite 64-bit number: " + std::to_string(value));
    }
    return static_cast<std::int64_t>(value);
}

std::string labelled(std::string_view label, std::string_view value) {
    // Label, colon and space take 18 characters.
    constexpr std::size_t kLabelWidth = 16;
    std::string line(label.size() < kLabelWidth ? kLabelWidth - label.size() : 0, ' ');
    line += label;
    line += ": ";
    line += value;
    return line;
}

} // namespace

PixelBuffer::PixelBuffer(int width, int height, std::size_t bytesPerRow, std::uint32_t pixelFormatType,
                         std::unique_ptr<std::uint8_t[]> data)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixelFormatType_(pixelFormatType),
      data_(std::move(data)) {}

std::shared_ptr<PixelBuffer> PixelBuffer::create(PixelSize size, std::uint32_t pixelFormatType,
                                                 const Renderer& renderer) {
    if (pixelFormatType != kPixelFormat32ARGB) return nullptr;
    constexpr std::int64_t kMaxDimension = std::numeric_limits<int>::max() / static_cast<int>(kBytesPerPixel);
    if (size.width <= 0 || size.height <= 0 || size.width > kMaxDimension || size.height > kMaxDimension) {
        return nullptr;
    }
    const auto width = static_cast<std::size_t>(size.width);
    const auto height = static_cast<std::size_t>(size.height);
    const std::size_t bytesPerRow = width * kBytesPerPixel;
    if (height > std::numeric_limits<std::size_t>::max() / bytesPerRow) return nullptr;

    // Left uninitialised: the renderer covers every pixel, and zeroing 3 MB
    // per live frame only to paint it black again is wasted work.
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[bytesPerRow * height]);
    if (!data) return nullptr;

    std::shared_ptr<PixelBuffer> buffer(new (std::nothrow) PixelBuffer(
        static_cast<int>(width), static_cast<int>(height), bytesPerRow, pixelFormatType, std::move(data)));
    if (!buffer) return nullptr;
    if (renderer) {
        BitmapContext context({buffer->data_.get(), buffer->dataSize()}, buffer->width_, buffer->height_,
                              buffer->bytesPerRow_);
        renderer(context);
    }
    return buffer;
}

std::shared_ptr<const PixelBuffer> PixelBuffer::create(const std::shared_ptr<const DecodedImage>& image,
                                                       Size targetSize) {
    const PixelSize size{wholePixels(targetSize.width), wholePixels(targetSize.height)};
    auto buffer = create(size, kPixelFormat32ARGB, [&image](BitmapContext& context) {
        context.fillRect(0, 0, context.width(), context.height(), kOpaqueBlack);
        if (!image) return;
        // Centred at its natural size: the offsets are equal on opposite
        // sides, negative (a crop) when the image is the larger.
        const double x = (static_cast<double>(context.width()) - image->width()) * 0.5;
        const double y = (static_cast<double>(context.height()) - image->height()) * 0.5;
        context.drawImage(*image, x, y);
    });
    if (!buffer) {
        Log::error("cannot create a pixel buffer of " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
        fatalError("");
    }
    return buffer;
}

std::span<const std::uint8_t> PixelBuffer::row(int y) const {
    return {data_.get() + static_cast<std::size_t>(y) * bytesPerRow_,
            static_cast<std::size_t>(width_) * kBytesPerPixel};
}

std::uint32_t PixelBuffer::pixel(int x, int y) const {
    const std::uint8_t* p = row(y).data() + static_cast<std::size_t>(x) * kBytesPerPixel;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::string PixelBuffer::description() const {
    return labelled("width", std::to_string(width())) + "\n" +
           labelled("height", std::to_string(height())) + "\n" +
           labelled("bytesPerRow", std::to_string(bytesPerRow())) + "\n" +
           labelled("isPlanar", isPlanar() ? "true" : "false") + "\n" +
           labelled("dataSize", std::to_string(dataSize())) + "\n" +
           labelled("pixelFormatType", std::to_string(pixelFormatType())) + "\n" +
           labelled("typeID", std::to_string(typeID()));
}

} // namespace lumeport
