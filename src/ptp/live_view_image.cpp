#include "ptp/live_view_image.h"

#include <algorithm>

namespace lumeport {

std::optional<std::size_t> LiveViewFrameData::jpegStartOffset(ByteView data) {
    const auto found = std::search(data.begin(), data.end(), jpegStartSequence.begin(), jpegStartSequence.end());
    if (found == data.end()) return std::nullopt;
    return static_cast<std::size_t>(found - data.begin());
}

std::optional<std::shared_ptr<const DecodedImage>> LiveViewFrameData::decodeFrame(ByteView data) {
    const auto start = jpegStartOffset(data);
    if (!start) return std::nullopt;
    // Only the header is read here: the pixels are decoded once, straight
    // into the display buffer the frame is drawn into.
    return deferredJpeg(data.subspan(*start));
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
