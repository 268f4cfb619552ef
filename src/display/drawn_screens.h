#pragma once

// The status and default screens drawn for each client size, and the
// recognition of those screens in the frames the application sends.
//
// The application draws a status screen by decoding its 1024x768 JPEG into
// the frame (display_image_list.h, pixel_buffer.h), so a frame shows a
// screen exactly when its pixels equal that decode. The same files are
// decoded here with the same decoder, once, to take two fingerprints of
// each: the pixels at a few fixed places (a frame that differs there is
// told apart at the cost of a few dozen reads) and a hash of every pixel
// (which confirms a frame the first one lets through). The decoded pixels
// are dropped again; only the fingerprints stay.
//
// Resources, in a bundle's resources folder:
//   NAME.jpg                       the application's screen (1024x768)
//   screens/WIDTHxHEIGHT/NAME.jpg  the same screen drawn for that size

#include "display/client_frame_conversion.h"
#include "display/client_video_modes.h"
#include "display/sized_frames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

class Bundle;

// Not thread safe: used by the one thread that feeds the outputs.
class DrawnScreens final : public ScreenArtwork {
public:
    // The JPEG bytes of screen name as the application sends it (size is
    // kNativeFrameSize) or as drawn for size; empty when there is none.
    using JpegReader = std::function<std::vector<std::uint8_t>(std::string_view name, FrameSize size)>;

    // The screens named names, each drawn for sizes (the native size is
    // left out), read through read. Nothing is read before the first
    // screenAt() for one of sizes.
    DrawnScreens(std::vector<std::string> names, std::vector<FrameSize> sizes, JpegReader read);
    // Every status screen, drawn for every client size but the native one,
    // from the files of a resources folder as laid out above.
    explicit DrawnScreens(const std::filesystem::path& resources);
    explicit DrawnScreens(const Bundle& bundle);

    // The first call for a drawn size decodes every screen the application
    // sends to take its fingerprints (tens of milliseconds). After that a frame that shows no
    // screen costs a few dozen pixel reads; one that does costs a hash of
    // its pixels, plus the decode of its drawing when that is not the one
    // kept for size. The drawing stays valid until the next call for size
    // that finds another screen.
    std::optional<ArgbFrame> screenAt(const ArgbFrame& frame, FrameSize size) override;

    // The resource file of screen name drawn for size, in resources.
    static std::filesystem::path drawingPath(const std::filesystem::path& resources, std::string_view name,
                                             FrameSize size);

private:
    // How many pixels the quick look at a frame reads.
    static constexpr std::size_t kSampleCount = 64;

    struct Fingerprint {
        std::uint64_t samples = 0; // hash of the pixels at the sample places
        std::uint64_t whole = 0;   // hash of every pixel
    };
    struct Drawing {
        FrameSize size;
        // The screen whose drawing pixels holds; nothing before the first.
        std::optional<std::size_t> screen;
        std::vector<std::uint8_t> pixels;
        // Screens found to have no usable drawing of this size.
        std::vector<bool> missing;
    };

    void takeFingerprints();
    std::optional<std::size_t> screenShown(const ArgbFrame& frame) const;
    std::uint64_t samplesHash(const ArgbFrame& frame) const;

    std::vector<std::string> names_;
    JpegReader read_;
    bool fingerprinted_ = false;
    // One per name; nothing for a screen whose file is absent or not
    // 1024x768.
    std::vector<std::optional<Fingerprint>> fingerprints_;
    // The places of the sample pixels in a native frame.
    std::array<std::uint32_t, kSampleCount> sampleRows_{};
    std::array<std::uint32_t, kSampleCount> sampleColumns_{};
    std::vector<Drawing> drawings_;
};

} // namespace lumeport
