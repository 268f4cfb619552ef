#pragma once

// What the virtual camera's source stream offers to video applications.
// The sink stream takes the internal link's format instead
// (platform/pipewire/common/internal_link_format.h), so a format added
// here never changes what the background application sends.

#include "common/lp_const.h"
#include "display/pixel_buffer.h"
#include "platform/pipewire/common/frame_layout.h"
#include "platform/pipewire/common/video_format.h"

namespace lumeport {

// The pixel formats offered to clients, the first preferred: one line each.
inline constexpr spa_video_format kClientPixelFormats[] = {
    SPA_VIDEO_FORMAT_ARGB,
};

inline constexpr VideoFormatChoice kClientVideoFormats{kClientPixelFormats,
                                                       static_cast<std::uint32_t>(kDisplayPixelWidth),
                                                       static_cast<std::uint32_t>(kDisplayPixelHeight),
                                                       static_cast<std::uint32_t>(kFramesPerSecond)};

// The layout of the frames the source sends: the ARGB frames of the
// extension's logic, row for row.
inline constexpr FrameLayout kSourceFrameLayout =
    FrameLayout::packed(kClientVideoFormats.width, kClientVideoFormats.height,
                        static_cast<std::uint32_t>(PixelBuffer::kBytesPerPixel));

} // namespace lumeport
