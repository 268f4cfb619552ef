#pragma once

#include "display/decoded_image.h"
#include "ptp/byte_buffer.h"
#include "ptp/ptp_receive_data.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumeport {

// A live-view frame as the camera sends it: a header the application does
// not interpret, then a JPEG. The JPEG starts at the first 0xFF 0xD8 whose
// markers make a JPEG frame header; a stray pair inside the vendor header
// is passed over. A JPEG that declares more than the largest live-view size
// is refused from its header, and a frame costs at most one decode.
class LiveViewFrameData : public PTPReceiveData {
public:
    static constexpr std::array<std::uint8_t, 2> jpegStartSequence{0xFF, 0xD8};

    // The decoded frame; nullptr when the bytes from the JPEG start did not decode.
    const std::shared_ptr<const DecodedImage>& image() const { return image_; }

    // The image's description (it names the pixel size), or the empty text
    // when there is no image.
    std::string description() const override;

    // The offset of the first jpegStartSequence in the data; absent when
    // there is none.
    static std::optional<std::size_t> jpegStartOffset(ByteView data);

protected:
    explicit LiveViewFrameData(std::shared_ptr<const DecodedImage> image) : image_(std::move(image)) {}

    // The image decoded from the JPEG start to the end of the data, nullptr
    // when it does not decode or is too large; absent when the data holds no
    // JPEG start.
    static std::optional<std::shared_ptr<const DecodedImage>> decodeFrame(ByteView data);

private:
    std::shared_ptr<const DecodedImage> image_;
};

// The frame returned by GetLiveViewImage.
class LiveViewImage final : public LiveViewFrameData {
public:
    explicit LiveViewImage(std::shared_ptr<const DecodedImage> image) : LiveViewFrameData(std::move(image)) {}

    // Absent when the data holds no JPEG start; a dataset without image when
    // the JPEG does not decode.
    static std::shared_ptr<const LiveViewImage> fromReceiveData(ByteView data);
};

// The frame returned by GetLiveViewImageEx.
class LiveViewImageEx final : public LiveViewFrameData {
public:
    explicit LiveViewImageEx(std::shared_ptr<const DecodedImage> image) : LiveViewFrameData(std::move(image)) {}

    // Absent when the data holds no JPEG start; a dataset without image when
    // the JPEG does not decode.
    static std::shared_ptr<const LiveViewImageEx> fromReceiveData(ByteView data);
};

} // namespace lumeport
