#include "display/jpeg_decode.h"

#include <turbojpeg.h>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace lumeport {

namespace {

constexpr std::size_t kBytesPerPixel = 4;
// Two blocks of the largest subsampled block size.
constexpr int kContextMargin = 32;

struct TjHandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleCloser>;

// Decompressor handles are costly to create; keep one per thread.
tjhandle threadDecompressor() {
    thread_local TjHandle handle(tjInitDecompress());
    return handle.get();
}

// Guard against absurd headers before allocating.
constexpr int kMaxSide = 16384;

bool decodeWhole(std::span<const std::uint8_t> jpeg, int width, int height, std::uint8_t* destination,
                 std::size_t stride) {
    tjhandle handle = threadDecompressor();
    if (handle == nullptr) return false;
    if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), destination, width,
                      static_cast<int>(stride), height, TJPF_ARGB, TJFLAG_ACCURATEDCT) != 0) {
        // Warnings (for example a truncated stream) still leave a full
        // picture; only hard errors reject the data.
        return tjGetErrorCode(handle) == TJERR_WARNING;
    }
    return true;
}

// libjpeg reports fatal errors through error_exit, which must not return.
struct JumpingErrorManager {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
};

[[noreturn]] void jumpOut(j_common_ptr info) {
    auto* errors = reinterpret_cast<JumpingErrorManager*>(info->err);
    std::longjmp(errors->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}

// Rows top..bottom-1 and columns left..right-1 of the picture, decoded
// row by row. Only C objects live between setjmp and longjmp.
bool decodeRegion(std::span<const std::uint8_t> jpeg, int left, int top, int right, int bottom,
                  const JpegPlacement& placement, std::vector<std::uint8_t>& row) {
    jpeg_decompress_struct info{};
    JumpingErrorManager errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpOut;
    errors.manager.emit_message = ignoreMessage;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_ARGB;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);

    // Smooth upsampling takes its neighbours from the decoded part alone:
    // a margin of whole blocks around the visible part keeps the visible
    // pixels as a full decode makes them. The decoder widens the columns
    // to whole blocks on its own.
    const int width = static_cast<int>(info.image_width);
    JDIMENSION cropLeft = static_cast<JDIMENSION>(std::max(0, left - kContextMargin));
    JDIMENSION cropWidth = static_cast<JDIMENSION>(std::min(width, right + kContextMargin)) - cropLeft;
    jpeg_crop_scanline(&info, &cropLeft, &cropWidth);
    if (row.size() < static_cast<std::size_t>(cropWidth) * kBytesPerPixel) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    JSAMPROW rows[1] = {row.data()};
    const int skipped = std::max(0, top - kContextMargin);
    if (skipped > 0) jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(skipped));
    for (int y = skipped; y < top; ++y) {
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    }

    const std::size_t columnOffset = static_cast<std::size_t>(left - static_cast<int>(cropLeft)) * kBytesPerPixel;
    const std::size_t rowBytes = static_cast<std::size_t>(right - left) * kBytesPerPixel;
    std::uint8_t* destination = placement.data +
                                static_cast<std::size_t>(placement.originY + top) * placement.stride +
                                static_cast<std::size_t>(placement.originX + left) * kBytesPerPixel;
    for (int y = top; y < bottom; ++y, destination += placement.stride) {
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        std::memcpy(destination, row.data() + columnOffset, rowBytes);
    }
    // The rows below the visible ones are never decoded.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

std::optional<JpegPictureSize> readJpegPictureSize(std::span<const std::uint8_t> jpeg) {
    if (jpeg.empty() || jpeg.size() > static_cast<std::size_t>(~0UL >> 1)) return std::nullopt;
    tjhandle handle = threadDecompressor();
    if (handle == nullptr) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colorspace) != 0) {
        return std::nullopt;
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    return JpegPictureSize{width, height};
}

bool decodeJpegInto(std::span<const std::uint8_t> jpeg, int jpegWidth, int jpegHeight,
                    const JpegPlacement& placement) {
    if (jpeg.empty() || jpegWidth <= 0 || jpegHeight <= 0 || placement.data == nullptr) return false;
    // The visible part in picture coordinates.
    const std::int64_t left = std::max<std::int64_t>(0, -placement.originX);
    const std::int64_t top = std::max<std::int64_t>(0, -placement.originY);
    const std::int64_t right = std::min<std::int64_t>(jpegWidth, placement.width - placement.originX);
    const std::int64_t bottom = std::min<std::int64_t>(jpegHeight, placement.height - placement.originY);
    if (left >= right || top >= bottom) return true;

    if (left == 0 && top == 0 && right == jpegWidth && bottom == jpegHeight) {
        std::uint8_t* destination = placement.data + static_cast<std::size_t>(placement.originY) * placement.stride +
                                    static_cast<std::size_t>(placement.originX) * kBytesPerPixel;
        return decodeWhole(jpeg, jpegWidth, jpegHeight, destination, placement.stride);
    }
    // One row of the picture at most, allocated before the decoder may jump.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(jpegWidth) * kBytesPerPixel);
    return decodeRegion(jpeg, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                        static_cast<int>(bottom), placement, row);
}

} // namespace lumeport
