#include "ptp/live_view_image.h"

#include "common/log.h"
#include "display/jpeg_header.h"

#include <algorithm>

namespace lumeport {

std::optional<std::size_t> LiveViewFrameData::jpegStartOffset(ByteView data) {
    const auto found = std::search(data.begin(), data.end(), jpegStartSequence.begin(), jpegStartSequence.end());
    if (found == data.end()) return std::nullopt;
    return static_cast<std::size_t>(found - data.begin());
}

namespace {
// JPEG starts looked at per frame: a vendor header holds a stray pair or two
// at most, and data made of nothing but start markers then costs no more
// than this many marker walks.
constexpr int kMaxJpegStarts = 8;
} // namespace

std::optional<std::shared_ptr<const DecodedImage>> LiveViewFrameData::decodeFrame(ByteView data) {
    const auto first = jpegStartOffset(data);
    if (!first) return std::nullopt;
    std::size_t start = *first;
    for (int tried = 0; tried < kMaxJpegStarts; ++tried) {
        const ByteView jpeg = data.subspan(start);
        if (const auto size = readJpegFrameSize(jpeg)) {
            // Refused from its header, before anything is allocated.
            if (!isAcceptableLiveViewSize(*size)) {
                Log::error("live-view JPEG of " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                           " refused");
                return std::shared_ptr<const DecodedImage>();
            }
            // Only the header is read here: the pixels are decoded once,
            // straight into the display buffer the frame is drawn into.
            return deferredJpeg(jpeg);
        }
        const auto next = jpegStartOffset(data.subspan(start + jpegStartSequence.size()));
        if (!next) break;
        start += jpegStartSequence.size() + *next;
    }
    return std::shared_ptr<const DecodedImage>();
}

std::string LiveViewFrameData::description() const { return image_ ? image_->description() : std::string(); }

std::shared_ptr<const LiveViewImage> LiveViewImage::fromReceiveData(ByteView data) {
    auto image = decodeFrame(data);
    if (!image) return nullptr;
    return std::make_shared<const LiveViewImage>(std::move(*image));
}

std::shared_ptr<const LiveViewImageEx> LiveViewImageEx::fromReceiveData(ByteView data) {
    auto image = decodeFrame(data);
    if (!image) return nullptr;
    return std::make_shared<const LiveViewImageEx>(std::move(*image));
}

} // namespace lumeport
