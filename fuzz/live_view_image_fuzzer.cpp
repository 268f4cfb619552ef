// Live-view frames: a header and a JPEG, or anything else a camera sends.
#include "fuzz_check.h"
#include "ptp/live_view_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const lumeport::ByteView data(bytes, size);
    const bool hasStart = lumeport::LiveViewFrameData::jpegStartOffset(data).has_value();
    const auto frame = lumeport::LiveViewImageEx::fromReceiveData(data);
    FUZZ_CHECK((frame != nullptr) == hasStart);
    if (frame && frame->image()) {
        const auto& image = *frame->image();
        FUZZ_CHECK(image.width() > 0 && image.height() > 0);
        // The pixels are decoded on demand: all of them, or none when the
        // data after the header does not decode.
        FUZZ_CHECK(image.argb().empty() ||
                   image.argb().size() ==
                       static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) * 4);
        FUZZ_CHECK(!frame->description().empty());
    }
    return 0;
}
