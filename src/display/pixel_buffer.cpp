#include "display/pixel_buffer.h"

#include "common/log.h"
#include "display/bitmap_context.h"
#include "display/decoded_image.h"

#include <cmath>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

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

// Pixel memory of released buffers, handed to the next buffer of the same
// byte size: frames drawn into their own memory come and go at the frame
// rate, and fresh 3 MB blocks would cost page faults on every frame. Two
// blocks are kept (one in use, one coming back); the rest is freed.
class PixelMemoryPool {
public:
    static constexpr std::size_t kKeptBlocks = 2;

    static PixelMemoryPool& shared() {
        // Never destroyed: buffers held by static objects come back after
        // the end of main.
        alignas(PixelMemoryPool) static unsigned char storage[sizeof(PixelMemoryPool)];
        static PixelMemoryPool* pool = ::new (storage) PixelMemoryPool();
        return *pool;
    }

    std::unique_ptr<std::uint8_t[]> take(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
                if (it->first != bytes) continue;
                auto block = std::move(it->second);
                blocks_.erase(it);
                return block;
            }
        }
        return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]);
    }

    void give(std::size_t bytes, std::unique_ptr<std::uint8_t[]> block) {
        if (!block) return;
        std::unique_ptr<std::uint8_t[]> dropped;
        std::lock_guard lock(mutex_);
        if (blocks_.size() >= kKeptBlocks) {
            dropped = std::move(blocks_.front().second);
            blocks_.erase(blocks_.begin());
        }
        blocks_.emplace_back(bytes, std::move(block));
    }

    void clear() {
        std::vector<std::pair<std::size_t, std::unique_ptr<std::uint8_t[]>>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(blocks_);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, std::unique_ptr<std::uint8_t[]>>> blocks_;
};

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
    : width_(width),
      height_(height),
      bytesPerRow_(bytesPerRow),
      pixelFormatType_(pixelFormatType),
      data_(std::move(data)) {}

std::shared_ptr<PixelBuffer> PixelBuffer::allocate(PixelSize size, std::uint32_t pixelFormatType, bool withMemory) {
    if (pixelFormatType != kPixelFormat32ARGB) return nullptr;
    constexpr std::int64_t kMaxDimension = std::numeric_limits<int>::max() / static_cast<int>(kBytesPerPixel);
    if (size.width <= 0 || size.height <= 0 || size.width > kMaxDimension || size.height > kMaxDimension) {
        return nullptr;
    }
    const auto width = static_cast<std::size_t>(size.width);
    const auto height = static_cast<std::size_t>(size.height);
    const std::size_t bytesPerRow = width * kBytesPerPixel;
    if (height > std::numeric_limits<std::size_t>::max() / bytesPerRow) return nullptr;

    // Left uninitialised (or as the last frame left it): the renderer covers
    // every pixel.
    std::unique_ptr<std::uint8_t[]> data;
    if (withMemory) {
        data = PixelMemoryPool::shared().take(bytesPerRow * height);
        if (!data) return nullptr;
    }

    std::unique_ptr<PixelBuffer> made(new (std::nothrow) PixelBuffer(static_cast<int>(width), static_cast<int>(height),
                                                                     bytesPerRow, pixelFormatType, std::move(data)));
    if (!made) return nullptr;
    return std::shared_ptr<PixelBuffer>(made.release(), [](PixelBuffer* released) {
        PixelMemoryPool::shared().give(released->dataSize(), std::move(released->data_));
        delete released;
    });
}

void PixelBuffer::releaseKeptMemory() {
    PixelMemoryPool::shared().clear();
#if defined(__GLIBC__)
    // Freed blocks of this size may sit in the heap rather than in a mapping
    // of their own: hand their pages back as well.
    malloc_trim(0);
#endif
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(PixelSize size, std::uint32_t pixelFormatType,
                                                 const Renderer& renderer) {
    auto buffer = allocate(size, pixelFormatType, true);
    if (buffer && renderer) buffer->draw(buffer->data_.get(), buffer->bytesPerRow_, renderer);
    return buffer;
}

std::shared_ptr<const PixelBuffer> PixelBuffer::create(const std::shared_ptr<const DecodedImage>& image,
                                                       Size targetSize) {
    const PixelSize size{wholePixels(targetSize.width), wholePixels(targetSize.height)};
    Renderer renderer = [image](BitmapContext& context) {
        if (!image) {
            context.fillRect(0, 0, context.width(), context.height(), kOpaqueBlack);
            return;
        }
        // Centred at its natural size: the offsets are equal on opposite
        // sides, negative (a crop) when the image is the larger.
        const double x = (static_cast<double>(context.width()) - image->width()) * 0.5;
        const double y = (static_cast<double>(context.height()) - image->height()) * 0.5;
        if (image->isJpeg()) {
            // Opaque: only the border is painted, the picture is decoded
            // straight into its place; one that does not decode shows black.
            const std::int64_t left = BitmapContext::pixelPosition(x);
            const std::int64_t top = BitmapContext::pixelPosition(y);
            context.fillOutside(left, top, image->width(), image->height(), kOpaqueBlack);
            if (!image->decodeInto(context.data().data(), context.width(), context.height(), context.bytesPerRow(),
                                   left, top)) {
                context.fillRect(0, 0, context.width(), context.height(), kOpaqueBlack);
            }
            return;
        }
        context.fillRect(0, 0, context.width(), context.height(), kOpaqueBlack);
        context.drawImage(*image, x, y);
    };
    // Drawn where it is first needed: a camera frame is decoded into the
    // media buffer that carries it, and a screen nobody is sent costs no
    // memory.
    auto buffer = allocate(size, kPixelFormat32ARGB, false);
    if (buffer) buffer->pending_ = std::move(renderer);
    if (!buffer) {
        Log::error("cannot create a pixel buffer of " + std::to_string(size.width) + "x" + std::to_string(size.height));
        fatalError("");
    }
    return buffer;
}

void PixelBuffer::draw(std::uint8_t* destination, std::size_t stride, const Renderer& renderer) const {
    BitmapContext context({destination, stride * static_cast<std::size_t>(height_)}, width_, height_, stride);
    renderer(context);
}

const std::uint8_t* PixelBuffer::drawnData() const {
    std::lock_guard lock(drawMutex_);
    if (pending_) {
        if (!data_) data_ = PixelMemoryPool::shared().take(dataSize());
        if (!data_) {
            Log::error("cannot allocate the pixels of a " + std::to_string(width_) + "x" + std::to_string(height_) +
                       " buffer");
            fatalError("");
        }
        draw(data_.get(), bytesPerRow_, pending_);
        pending_ = nullptr;
    }
    return data_.get();
}

void PixelBuffer::writePixels(std::uint8_t* destination, std::size_t stride) const {
    {
        std::lock_guard lock(drawMutex_);
        if (pending_ && !drawnElsewhere_) {
            drawnElsewhere_ = true;
            draw(destination, stride, pending_);
            return;
        }
    }
    const std::uint8_t* source = drawnData();
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * kBytesPerPixel;
    for (int y = 0; y < height_; ++y) {
        std::memcpy(destination + static_cast<std::size_t>(y) * stride,
                    source + static_cast<std::size_t>(y) * bytesPerRow_, rowBytes);
    }
}

std::span<const std::uint8_t> PixelBuffer::row(int y) const {
    return {drawnData() + static_cast<std::size_t>(y) * bytesPerRow_,
            static_cast<std::size_t>(width_) * kBytesPerPixel};
}

std::uint32_t PixelBuffer::pixel(int x, int y) const {
    const std::uint8_t* p = row(y).data() + static_cast<std::size_t>(x) * kBytesPerPixel;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::string PixelBuffer::description() const {
    return labelled("width", std::to_string(width())) + "\n" + labelled("height", std::to_string(height())) + "\n" +
           labelled("bytesPerRow", std::to_string(bytesPerRow())) + "\n" +
           labelled("isPlanar", isPlanar() ? "true" : "false") + "\n" +
           labelled("dataSize", std::to_string(dataSize())) + "\n" +
           labelled("pixelFormatType", std::to_string(pixelFormatType())) + "\n" +
           labelled("typeID", std::to_string(typeID()));
}

} // namespace lumeport
