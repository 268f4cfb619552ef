/*
 * Checks how a choice of pixel formats, size and rate is turned into SPA format pods, and how
 * client pixel formats map to SPA ids. One format yields a plain value, while several yield either
 * one pod with an enumeration or a list of pods with one fixed format each. Each pod is built in a
 * stack buffer through a builder and read back with SPA's own functions, so a test sees what a
 * peer would see. The buffer has to outlive the pods, which point into it.
 */
#include "platform/pipewire/common/video_format.h"
#include "platform/pipewire/extension/client_video_formats.h"

#include <gtest/gtest.h>
#include <spa/param/format.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/iter.h>

#include <cstring>
#include <vector>

namespace lumeport {
namespace {

constexpr spa_video_format kOne[] = {SPA_VIDEO_FORMAT_ARGB};
constexpr spa_video_format kThree[] = {SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_NV12};

// SPA_POD_SIZE counts the pod's header as well as its body, so a comparison of these bytes also
// covers type and length.
std::vector<std::uint8_t> bytesOf(const spa_pod* pod) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(pod);
    return {start, start + SPA_POD_SIZE(pod)};
}

TEST(PipeWireVideoFormatTest, OneFormatIsAFixedValueAsStreamsHaveAlwaysOffered) {
    std::uint8_t built[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(built, sizeof built);
    const spa_pod* pod = buildVideoFormat(builder, VideoFormatChoice{kOne, 1024, 768, 60});
    ASSERT_NE(pod, nullptr);

    // The expected pod is written property by property with SPA's own builder, independently of
    // the function under test.
    std::uint8_t classic[1024];
    spa_pod_builder reference = SPA_POD_BUILDER_INIT(classic, sizeof classic);
    spa_rectangle size{1024, 768};
    spa_fraction rate{60, 1};
    const auto* expected = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &reference, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_ARGB), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
    // Equal bytes are stricter than equal parsed values: a changed property order or a value
    // wrapped in a choice would fail here.
    EXPECT_EQ(bytesOf(pod), bytesOf(expected));
}

TEST(PipeWireVideoFormatTest, SeveralFormatsAreAnEnumerationWithTheFirstAsDefault) {
    std::uint8_t built[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(built, sizeof built);
    const spa_pod* pod = buildVideoFormat(builder, VideoFormatChoice{kThree, 640, 480, 30});
    ASSERT_NE(pod, nullptr);

    const spa_pod_prop* prop = spa_pod_find_prop(pod, nullptr, SPA_FORMAT_VIDEO_format);
    ASSERT_NE(prop, nullptr);
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
    ASSERT_EQ(choice, static_cast<std::uint32_t>(SPA_CHOICE_Enum));
    // In an SPA enumeration the default comes first and the alternatives follow, so three formats
    // give four values, with ARGB appearing twice.
    ASSERT_EQ(count, 4u);
    const auto* ids = static_cast<const std::uint32_t*>(SPA_POD_BODY_CONST(values));
    EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + count),
              (std::vector<std::uint32_t>{SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_YUY2,
                                          SPA_VIDEO_FORMAT_NV12}));

    // What a peer fixes from it: the default format, the size and the rate.
    spa_video_info_raw info{};
    ASSERT_GE(spa_format_video_raw_parse(pod, &info), 0);
    EXPECT_EQ(info.size.width, 640u);
    EXPECT_EQ(info.size.height, 480u);
    EXPECT_EQ(info.framerate.num, 30u);
}

TEST(PipeWireVideoFormatTest, AFormatListHoldsOneFixedFormatPerPixelFormatInOrder) {
    std::uint8_t built[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(built, sizeof built);
    // The same three formats as above, but as separate pods: pod 0 is ARGB, pod 1 YUY2 and pod 2
    // NV12.
    const auto pods = buildVideoFormatList(builder, VideoFormatChoice{kThree, 1024, 768, 60});
    ASSERT_EQ(pods.size(), 3u);
    for (std::size_t i = 0; i < pods.size(); ++i) {
        ASSERT_NE(pods[i], nullptr);
        spa_video_info_raw info{};
        ASSERT_GE(spa_format_video_raw_parse(pods[i], &info), 0);
        EXPECT_EQ(info.format, kThree[i]);
        EXPECT_EQ(info.size.width, 1024u);
        EXPECT_EQ(info.framerate.num, 60u);
        const spa_pod_prop* prop = spa_pod_find_prop(pods[i], nullptr, SPA_FORMAT_VIDEO_format);
        ASSERT_NE(prop, nullptr);
        EXPECT_EQ(prop->value.type, static_cast<std::uint32_t>(SPA_TYPE_Id)) << "a fixed value, no enumeration";
    }
}

} // namespace
// Each client format maps to PipeWire's id and back; a format the camera
// does not offer maps to nothing.
TEST(PipeWireVideoFormatTest, ClientFormatsMapToPipeWireIdsAndBack) {
    // The round trip would fail if two client formats shared an SPA id, since the way back can
    // name only one of them.
    for (const ClientPixelFormat format : kClientPixelFormats) {
        EXPECT_EQ(clientPixelFormat(spaVideoFormat(format)), format) << clientPixelFormatName(format);
    }
    // These fixed pairs catch a mapping that is consistent in both directions but uses the wrong
    // ids.
    EXPECT_EQ(spaVideoFormat(ClientPixelFormat::YUY2), SPA_VIDEO_FORMAT_YUY2);
    EXPECT_EQ(spaVideoFormat(ClientPixelFormat::ARGB), SPA_VIDEO_FORMAT_ARGB);
    EXPECT_FALSE(clientPixelFormat(SPA_VIDEO_FORMAT_RGB));
}

} // namespace lumeport
