/*
 * Serializes the formats a stream offers into SPA pods, one EnumFormat object per parameter. Each
 * object is opened with a frame, filled with keys and values and closed by a pop that returns its
 * address in the builder's memory, so that memory has to outlive the use of the returned pointers.
 * buildVideoFormatList splits a choice into single formats and leans on buildVideoFormat, while
 * buildVideoModeList writes its objects itself, with the rates as the enumerated value.
 */
#include "platform/pipewire/common/video_format.h"

#include <spa/param/format.h>
#include <spa/param/param.h>

namespace lumeport {

const spa_pod* buildVideoFormat(spa_pod_builder& builder, const VideoFormatChoice& choice) {
    const spa_rectangle size{choice.width, choice.height};
    const spa_fraction rate{choice.framesPerSecond, 1};
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    // This writes only the key and its flags; the next pod written becomes the value, so nothing
    // may come between.
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    if (choice.pixelFormats.size() == 1) {
        spa_pod_builder_id(&builder, choice.pixelFormats.front());
    } else {
        // An enumeration starts with its default value, then lists every
        // alternative.
        spa_pod_frame alternatives{};
        spa_pod_builder_push_choice(&builder, &alternatives, SPA_CHOICE_Enum, 0);
        // Formats A and B are written as A, A, B: the first A is the default, the loop adds the
        // alternatives.
        if (!choice.pixelFormats.empty()) spa_pod_builder_id(&builder, choice.pixelFormats.front());
        for (const spa_video_format format : choice.pixelFormats) spa_pod_builder_id(&builder, format);
        spa_pod_builder_pop(&builder, &alternatives);
    }
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&rate), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

namespace {

void addFraction(spa_pod_builder& builder, std::uint32_t framesPerSecond) {
    spa_pod_builder_fraction(&builder, framesPerSecond, 1);
}

} // namespace

std::vector<const spa_pod*> buildVideoModeList(spa_pod_builder& builder, const VideoModeChoice& choice) {
    std::vector<const spa_pod*> params;
    for (const spa_rectangle& size : choice.sizes) {
        // Three sizes and five formats make fifteen objects, and their order carries the
        // preference: all formats of the first size come before those of the second.
        for (const spa_video_format format : choice.pixelFormats) {
            spa_pod_frame object{};
            spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
            spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                                SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                                SPA_POD_Id(format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
            spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
            if (choice.framesPerSecond.size() == 1) {
                addFraction(builder, choice.framesPerSecond.front());
            } else {
                spa_pod_frame rates{};
                spa_pod_builder_push_choice(&builder, &rates, SPA_CHOICE_Enum, 0);
                // Rates 60 and 30 become 60/1, 60/1, 30/1, again with the default first.
                if (!choice.framesPerSecond.empty()) addFraction(builder, choice.framesPerSecond.front());
                for (const std::uint32_t rate : choice.framesPerSecond) addFraction(builder, rate);
                spa_pod_builder_pop(&builder, &rates);
            }
            const auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
            // A builder that ran out of room answers nothing for the rest.
            if (param) params.push_back(param);
        }
    }
    return params;
}

std::vector<const spa_pod*> buildVideoFormatList(spa_pod_builder& builder, const VideoFormatChoice& choice) {
    std::vector<const spa_pod*> params;
    for (std::size_t i = 0; i < choice.pixelFormats.size(); ++i) {
        VideoFormatChoice one = choice;
        // A span of one format over the same array makes buildVideoFormat take its fixed-value
        // branch.
        one.pixelFormats = choice.pixelFormats.subspan(i, 1);
        params.push_back(buildVideoFormat(builder, one));
    }
    return params;
}

} // namespace lumeport
