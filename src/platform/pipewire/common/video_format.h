#pragma once

#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <span>
#include <vector>

namespace lumeport {

// What a video stream offers or takes: one size and frame rate in any of
// the pixel formats, the first preferred.
struct VideoFormatChoice {
    std::span<const spa_video_format> pixelFormats;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t framesPerSecond = 0;
};

// The EnumFormat parameter for a stream: raw video of the choice's size and
// rate; one pixel format is a fixed value, several an enumeration.
const spa_pod* buildVideoFormat(spa_pod_builder& builder, const VideoFormatChoice& choice);

// The EnumFormat parameters for a stream: one per pixel format of the
// choice, in its order, each with the choice's size and rate. Programs that
// read only the first value of an enumeration (the V4L2 emulation among
// them) see every format this way.
std::vector<const spa_pod*> buildVideoFormatList(spa_pod_builder& builder, const VideoFormatChoice& choice);

// What a stream offers in several sizes and at several rates: every size in
// every pixel format, each at any of the rates, the first of each preferred.
struct VideoModeChoice {
    std::span<const spa_video_format> pixelFormats;
    std::span<const spa_rectangle> sizes;
    std::span<const std::uint32_t> framesPerSecond;
};

// The EnumFormat parameters for such a stream: one per size and pixel
// format, sizes outermost, each with the rates as an enumeration (a single
// rate as a fixed value).
std::vector<const spa_pod*> buildVideoModeList(spa_pod_builder& builder, const VideoModeChoice& choice);

} // namespace lumeport
