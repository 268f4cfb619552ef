#pragma once

// What the virtual camera's source stream offers to video applications.
// The sink stream takes the internal link's format instead
// (platform/pipewire/common/internal_link_format.h), so a format added
// here never changes what the background application sends.

#include "common/lp_const.h"
#include "platform/pipewire/common/video_format.h"

namespace lumeport {

// The pixel formats offered to clients, cheapest first: a client that takes
// the first gets the frames as they are. Each other format costs one
// conversion per frame, only while a client has negotiated it.
inline constexpr spa_video_format kClientPixelFormats[] = {
    SPA_VIDEO_FORMAT_ARGB, // the frames as they are: one copy
    SPA_VIDEO_FORMAT_BGRx, // a byte shuffle
    SPA_VIDEO_FORMAT_I420, // the YUV formats, 4:2:0 first: half the bytes
    SPA_VIDEO_FORMAT_NV12, // to write of ARGB, two libyuv steps
    SPA_VIDEO_FORMAT_YUY2, // packed 4:2:2, what most V4L2 programs expect
};

inline constexpr VideoFormatChoice kClientVideoFormats{kClientPixelFormats,
                                                       static_cast<std::uint32_t>(kDisplayPixelWidth),
                                                       static_cast<std::uint32_t>(kDisplayPixelHeight),
                                                       static_cast<std::uint32_t>(kFramesPerSecond)};

} // namespace lumeport
