#pragma once

// The frame sizes and rates the virtual camera offers video applications,
// apart from any video framework. Every size comes in every client pixel
// format and at every rate; the display size is native, the others are
// scaled from it (frame_scaling.h).

#include "common/lp_const.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumeport {

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The size every frame of the camera has before it reaches an output.
inline constexpr FrameSize kNativeFrameSize{static_cast<std::uint32_t>(kDisplayPixelWidth),
                                            static_cast<std::uint32_t>(kDisplayPixelHeight)};

// Native first: a client that takes the first gets the frames unscaled.
// Then the two sizes video-call programs and browsers ask webcams for.
inline constexpr FrameSize kClientFrameSizes[] = {kNativeFrameSize, {1280, 720}, {640, 480}};

// Frames a second, fastest first: the camera's own rate, then the rates
// clients commonly ask for. A slower stream gets an even selection of the
// same pictures (frame_pacer.h).
inline constexpr std::uint32_t kClientFrameRates[] = {60, 30, 25, 24, 15};

// How a picture of another aspect ratio than the frame's fills it: Fit
// shows all of it, centred on black (pillarbox or letterbox); Fill covers
// the frame and crops the picture's overflow equally on both sides.
enum class PictureFit : std::uint8_t {
    Fit,
    Fill,
};

// "fit" or "fill", as the setting spells it.
std::string pictureFitName(PictureFit fit);
std::optional<PictureFit> pictureFitNamed(const std::string& name);

bool isClientFrameSize(FrameSize size);
bool isClientFrameRate(std::uint32_t framesPerSecond);

// "1280x720" for logs and properties.
std::string frameSizeName(FrameSize size);

} // namespace lumeport
