/*
 * Describes raw video as a format pod with one fixed value for each property, so a peer can only
 * match it, not pick from a range.
 */
#include "platform/pipewire/common/display_video_format.h"

#include "common/lp_const.h"

#include <spa/param/video/format-utils.h>

#include <cstdint>

namespace lumeport {

// The returned pod lies in the builder's memory, which the caller must keep alive while using it.
const spa_pod* buildDisplayVideoFormat(spa_pod_builder& builder) {
    // Passed by address below, but copied into the pod, so locals are enough.
    spa_rectangle size{static_cast<std::uint32_t>(kDisplayPixelWidth), static_cast<std::uint32_t>(kDisplayPixelHeight)};
    spa_fraction rate{static_cast<std::uint32_t>(kFramesPerSecond), 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_ARGB), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

} // namespace lumeport
