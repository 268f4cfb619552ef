#pragma once

// What the virtual camera's source stream offers to video applications, in
// PipeWire's terms. The sink stream takes the internal link's format instead
// (platform/pipewire/common/internal_link_format.h), so a format added
// here never changes what the background application sends.

#include "common/lp_const.h"
#include "display/client_pixel_format.h"
#include "display/client_video_modes.h"
#include "platform/pipewire/common/video_format.h"

#include <optional>

namespace lumeport {

// PipeWire's id of a client format.
constexpr spa_video_format spaVideoFormat(ClientPixelFormat format) {
    switch (format) {
        case ClientPixelFormat::ARGB: return SPA_VIDEO_FORMAT_ARGB;
        case ClientPixelFormat::BGRx: return SPA_VIDEO_FORMAT_BGRx;
        case ClientPixelFormat::I420: return SPA_VIDEO_FORMAT_I420;
        case ClientPixelFormat::NV12: return SPA_VIDEO_FORMAT_NV12;
        case ClientPixelFormat::YUY2: return SPA_VIDEO_FORMAT_YUY2;
    }
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

// The client format of a PipeWire format id, or nothing for one the camera
// does not offer.
constexpr std::optional<ClientPixelFormat> clientPixelFormat(spa_video_format format) {
    for (const ClientPixelFormat candidate : kClientPixelFormats) {
        if (spaVideoFormat(candidate) == format) return candidate;
    }
    return std::nullopt;
}

inline constexpr spa_video_format kClientSpaFormats[] = {
    spaVideoFormat(kClientPixelFormats[0]), spaVideoFormat(kClientPixelFormats[1]),
    spaVideoFormat(kClientPixelFormats[2]), spaVideoFormat(kClientPixelFormats[3]),
    spaVideoFormat(kClientPixelFormats[4]),
};
static_assert(std::size(kClientSpaFormats) == std::size(kClientPixelFormats));

// Every client format at the native size and rate.
inline constexpr VideoFormatChoice kClientVideoFormats{
    kClientSpaFormats, static_cast<std::uint32_t>(kDisplayPixelWidth),
    static_cast<std::uint32_t>(kDisplayPixelHeight), static_cast<std::uint32_t>(kFramesPerSecond)};

inline constexpr spa_rectangle kClientSpaSizes[] = {
    {kClientFrameSizes[0].width, kClientFrameSizes[0].height},
    {kClientFrameSizes[1].width, kClientFrameSizes[1].height},
    {kClientFrameSizes[2].width, kClientFrameSizes[2].height},
};
static_assert(std::size(kClientSpaSizes) == std::size(kClientFrameSizes));

// Everything the camera node and its format streams offer: every client
// format in every size at every rate.
inline constexpr VideoModeChoice kClientVideoModes{kClientSpaFormats, kClientSpaSizes, kClientFrameRates};

} // namespace lumeport
