#pragma once

// The link from the background application's sink feed to the extension's
// sink stream. It carries the frames exactly as the application draws
// them, whatever formats the extension offers to video applications.

#include "common/lp_const.h"
#include "display/pixel_buffer.h"
#include "platform/pipewire/common/frame_layout.h"
#include "platform/pipewire/common/video_format.h"

namespace lumeport {

inline constexpr spa_video_format kInternalLinkPixelFormats[] = {SPA_VIDEO_FORMAT_ARGB};

// ARGB (bytes alpha, red, green, blue), 1024 x 768 at 60 frames a second.
inline constexpr VideoFormatChoice kInternalLinkFormat{
    kInternalLinkPixelFormats, static_cast<std::uint32_t>(kDisplayPixelWidth),
    static_cast<std::uint32_t>(kDisplayPixelHeight), static_cast<std::uint32_t>(kFramesPerSecond)};

inline constexpr FrameLayout kInternalLinkFrameLayout = FrameLayout::packed(
    kInternalLinkFormat.width, kInternalLinkFormat.height, static_cast<std::uint32_t>(PixelBuffer::kBytesPerPixel));

} // namespace lumeport
