#include "display/decoded_image.h"

#include <turbojpeg.h>

#include <memory>

namespace lumeport {

DecodedImage::DecodedImage(int width, int height, std::vector<std::uint8_t> argb)
    : width_(width), height_(height), argb_(std::move(argb)) {}

std::uint32_t DecodedImage::pixel(int x, int y) const {
    const std::size_t offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                static_cast<std::size_t>(x)) * 4;
    return (std::uint32_t{argb_[offset]} << 24) | (std::uint32_t{argb_[offset + 1]} << 16) |
           (std::uint32_t{argb_[offset + 2]} << 8) | std::uint32_t{argb_[offset + 3]};
}

std::string DecodedImage::description() const {
    return "<DecodedImage " + std::to_string(width_) + "x" + std::to_string(height_) + ">";
}

namespace {
struct TjHandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleCloser>;

// Decompressor handles are costly to create; keep one per thread.
tjhandle threadDecompressor() {
    thread_local TjHandle handle(tjInitDecompress());
    return handle.get();
}
} // namespace

std::shared_ptr<const DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg) {
    if (jpeg.empty() || jpeg.size() > static_cast<std::size_t>(~0UL >> 1)) return nullptr;
    tjhandle handle = threadDecompressor();
    if (handle == nullptr) return nullptr;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colorspace) != 0) {
        return nullptr;
    }
    // Guard against absurd headers before allocating.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), argb.data(), width, 0,
                      height, TJPF_ARGB, TJFLAG_ACCURATEDCT) != 0) {
        // Warnings (for example a truncated stream) still leave a full picture
        // in libjpeg-turbo; only hard errors reject the data.
        if (tjGetErrorCode(handle) != TJERR_WARNING) return nullptr;
    }
    return std::make_shared<const DecodedImage>(width, height, std::move(argb));
}

} // namespace lumeport
