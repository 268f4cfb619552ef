// The EnumFormat parameters of every client size, pixel format and rate, as
// a peer reads them with SPA's own parsers: one fixed size and pixel format
// per parameter, sizes outermost and the native size first, the rates an
// enumeration defaulting to 60; a peer's filter for one mode matches
// exactly one parameter.

#include "platform/pipewire/common/video_format.h"
#include "platform/pipewire/extension/client_video_formats.h"

#include <gtest/gtest.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/filter.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace lumeport {
namespace {

// Reads the body as count spa_fractions in a row, so the caller must have checked that the value
// type is Fraction. Pairs are returned because they compare and print without further code.
std::vector<std::pair<std::uint32_t, std::uint32_t>> fractionsOf(const spa_pod* values, std::uint32_t count) {
    const auto* fractions = static_cast<const spa_fraction*>(SPA_POD_BODY_CONST(values));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t i = 0; i < count; ++i) out.emplace_back(fractions[i].num, fractions[i].denom);
    return out;
}

TEST(PipeWireVideoModesTest, OneParamPerSizeAndPixelFormatSizesOutermostEachWithEveryRate) {
    // The returned params point into this buffer, so it must stay alive and keep its size while
    // they are read.
    std::vector<std::uint8_t> built(16384);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(built.data(), static_cast<std::uint32_t>(built.size()));
    const auto params = buildVideoModeList(builder, kClientVideoModes);
    // This has to hold before the loops below, which index params once for each pair of size and
    // format. A short list would be read past its end.
    ASSERT_EQ(params.size(), std::size(kClientSpaSizes) * std::size(kClientSpaFormats));
    EXPECT_EQ(kClientSpaSizes[0].width, kNativeFrameSize.width);
    EXPECT_EQ(kClientSpaSizes[0].height, kNativeFrameSize.height);

    std::size_t at = 0;
    for (const spa_rectangle& size : kClientSpaSizes) {
        for (const spa_video_format format : kClientSpaFormats) {
            SCOPED_TRACE(::testing::Message() << "param " << at << ": " << size.width << "x" << size.height
                                              << ", format " << format);
            // The index advances in step with the nested loops, so it also pins the order: with
            // formats outermost instead, param 1 would already carry the wrong size or format.
            const spa_pod* param = params[at++];
            ASSERT_NE(param, nullptr);
            ASSERT_TRUE(spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format));
            EXPECT_EQ(SPA_POD_OBJECT_ID(param), static_cast<std::uint32_t>(SPA_PARAM_EnumFormat));
            std::uint32_t mediaType = 0;
            std::uint32_t mediaSubtype = 0;
            // Media type and subtype are read first because the raw video parser below only makes
            // sense for video/raw.
            ASSERT_GE(spa_format_parse(param, &mediaType, &mediaSubtype), 0);
            EXPECT_EQ(mediaType, static_cast<std::uint32_t>(SPA_MEDIA_TYPE_video));
            EXPECT_EQ(mediaSubtype, static_cast<std::uint32_t>(SPA_MEDIA_SUBTYPE_raw));

            // The pixel format and size are fixed values.
            spa_video_info_raw info{};
            ASSERT_GE(spa_format_video_raw_parse(param, &info), 0);
            EXPECT_EQ(info.format, format);
            EXPECT_EQ(info.size.width, size.width);
            EXPECT_EQ(info.size.height, size.height);
            for (const std::uint32_t key : {SPA_FORMAT_VIDEO_format, SPA_FORMAT_VIDEO_size}) {
                const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, key);
                ASSERT_NE(prop, nullptr);
                // SPA's parser also accepts a value wrapped in a choice of kind None, so a
                // successful parse alone doesn't prove a plain value. The property's own type is
                // therefore looked at as well.
                EXPECT_NE(prop->value.type, static_cast<std::uint32_t>(SPA_TYPE_Choice)) << "key " << key;
            }

            // The rates: an enumeration, 60 first as the default, then each.
            const spa_pod* rates = nullptr;
            // PodChoice hands back the value pod unopened, so the enumeration can be inspected
            // instead of being reduced to one rate. The result 1 is the number of properties
            // found.
            ASSERT_EQ(spa_pod_parse_object(param, SPA_TYPE_OBJECT_Format, nullptr, SPA_FORMAT_VIDEO_framerate,
                                           SPA_POD_PodChoice(&rates)),
                      1);
            std::uint32_t count = 0;
            std::uint32_t choice = 0;
            const spa_pod* values = spa_pod_get_values(rates, &count, &choice);
            EXPECT_EQ(choice, static_cast<std::uint32_t>(SPA_CHOICE_Enum));
            // Asserted, not just expected, because fractionsOf casts the body without checking.
            ASSERT_EQ(values->type, static_cast<std::uint32_t>(SPA_TYPE_Fraction));
            using Rates = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
            // Six entries for five rates: the leading 60/1 is the default, and the second 60/1 is
            // the same rate as an alternative.
            EXPECT_EQ(fractionsOf(values, count), (Rates{{60, 1}, {60, 1}, {30, 1}, {25, 1}, {24, 1}, {15, 1}}));
        }
    }
}

TEST(PipeWireVideoModesTest, ASingleRateIsAPlainFraction) {
    // With only one rate there is nothing to choose from, so the property must be a bare Fraction,
    // with neither a choice around it nor a repeated default.
    constexpr std::uint32_t kThirty[] = {30};
    std::uint8_t built[8192];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(built, sizeof built);
    const auto params = buildVideoModeList(builder, VideoModeChoice{kClientSpaFormats, kClientSpaSizes, kThirty});
    ASSERT_EQ(params.size(), std::size(kClientSpaSizes) * std::size(kClientSpaFormats));
    for (const spa_pod* param : params) {
        const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_framerate);
        ASSERT_NE(prop, nullptr);
        EXPECT_EQ(prop->value.type, static_cast<std::uint32_t>(SPA_TYPE_Fraction));
        spa_video_info_raw info{};
        ASSERT_GE(spa_format_video_raw_parse(param, &info), 0);
        // The raw parser can read the rate directly here because it is a fixed value; 30 becomes
        // the fraction 30/1.
        EXPECT_EQ(info.framerate.num, 30u);
        EXPECT_EQ(info.framerate.denom, 1u);
    }
}

// A builder too small for all of them returns the parameters that fit,
// each complete, and none of those that did not.
TEST(PipeWireVideoModesTest, ABuilderOutOfRoomReturnsOnlyWholeParams) {
    // A build with ample room serves as the reference for what each param should look like.
    std::vector<std::uint8_t> roomy(16384);
    spa_pod_builder big = SPA_POD_BUILDER_INIT(roomy.data(), static_cast<std::uint32_t>(roomy.size()));
    const auto all = buildVideoModeList(big, kClientVideoModes);
    // At least four params are needed, so that a buffer for three and a half really leaves
    // something out.
    ASSERT_GE(all.size(), 4u);
    const std::uint32_t oneParam = SPA_POD_SIZE(all[0]);

    // Room for three params and half of a fourth. If a param took 200 bytes, the buffer would hold
    // 700: three end at 600, and the fourth would need 800.
    std::vector<std::uint8_t> small(oneParam * 3 + oneParam / 2);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(small.data(), static_cast<std::uint32_t>(small.size()));
    const auto params = buildVideoModeList(builder, kClientVideoModes);
    ASSERT_EQ(params.size(), 3u);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto* start = reinterpret_cast<const std::uint8_t*>(params[i]);
        // The end of each param must lie within the buffer, so a pod whose header claims more than
        // was written is caught.
        EXPECT_LE(start + SPA_POD_SIZE(params[i]), small.data() + small.size());
        EXPECT_EQ(SPA_POD_SIZE(params[i]), SPA_POD_SIZE(all[i]));
        // Pods hold no pointers, so the same param built at another address has the same bytes.
        // This shows that running out of room didn't disturb the params before it.
        EXPECT_EQ(std::memcmp(params[i], all[i], SPA_POD_SIZE(all[i])), 0) << "param " << i;
    }
}

// One mode a peer might ask for, with the index of the param that should answer it, or no index
// when the mode isn't offered.
struct FilterCase {
    spa_rectangle size;
    std::uint32_t framesPerSecond;
    spa_video_format format;
    std::optional<std::size_t> match; // the index of the one param it matches
};

// Sizes outermost: param index = size index * formats + format index.
constexpr std::size_t paramIndex(std::size_t size, ClientPixelFormat format) {
    // With n formats, the first size takes indices 0 to n - 1 and the second starts at n. For size
    // 2 and the format at position 1 the result is 2 * n + 1.
    for (std::size_t i = 0; i < std::size(kClientPixelFormats); ++i) {
        if (kClientPixelFormats[i] == format) return size * std::size(kClientPixelFormats) + i;
    }
    // An unlisted format also gives 0, the same index as the first format at the native size, so
    // callers must pass a format from kClientPixelFormats.
    return 0;
}

TEST(PipeWireVideoModesTest, APeersFilterForOneModeMatchesExactlyOneParam) {
    // The size indices used here are 0 for 1024x768, 1 for 1280x720 and 2 for 640x480; they must
    // follow the order of kClientSpaSizes. The last three cases each change a single property to
    // one that isn't offered, so each property is shown to rule out a match by itself.
    const FilterCase cases[] = {
        {{640, 480}, 30, SPA_VIDEO_FORMAT_YUY2, paramIndex(2, ClientPixelFormat::YUY2)},
        {{1280, 720}, 15, SPA_VIDEO_FORMAT_NV12, paramIndex(1, ClientPixelFormat::NV12)},
        {{1024, 768}, 60, SPA_VIDEO_FORMAT_ARGB, paramIndex(0, ClientPixelFormat::ARGB)},
        {{1280, 720}, 24, SPA_VIDEO_FORMAT_I420, paramIndex(1, ClientPixelFormat::I420)},
        {{640, 480}, 50, SPA_VIDEO_FORMAT_YUY2, std::nullopt}, // a rate not offered
        {{800, 600}, 30, SPA_VIDEO_FORMAT_YUY2, std::nullopt}, // a size not offered
        {{640, 480}, 30, SPA_VIDEO_FORMAT_RGB, std::nullopt},  // a format not offered
    };
    std::vector<std::uint8_t> built(16384);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(built.data(), static_cast<std::uint32_t>(built.size()));
    const auto params = buildVideoModeList(builder, kClientVideoModes);
    ASSERT_EQ(params.size(), std::size(kClientSpaSizes) * std::size(kClientSpaFormats));

    for (const FilterCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.width << "x" << c.size.height << " " << c.framesPerSecond
                                          << "/1, format " << c.format);
        std::uint8_t filterBytes[512];
        spa_pod_builder filterBuilder = SPA_POD_BUILDER_INIT(filterBytes, sizeof filterBytes);
        const spa_fraction rate{c.framesPerSecond, 1};
        // The filter has fixed values throughout, like a peer that accepts exactly one mode.
        const auto* filter = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &filterBuilder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(c.format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&c.size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
        ASSERT_NE(filter, nullptr);

        std::vector<std::size_t> matches;
        for (std::size_t i = 0; i < params.size(); ++i) {
            // Each attempt gets a fresh buffer and builder, so a failed filter leaves nothing
            // behind for the next param.
            std::uint8_t resultBytes[1024];
            spa_pod_builder resultBuilder = SPA_POD_BUILDER_INIT(resultBytes, sizeof resultBytes);
            spa_pod* result = nullptr;
            // A negative result means the two pods have no common value for some property, which
            // is the normal outcome for most params here.
            if (spa_pod_filter(&resultBuilder, &result, params[i], filter) < 0) continue;
            matches.push_back(i);
            // What the two agree on, fixed as a peer fixes it, is the filter's mode.
            ASSERT_NE(result, nullptr);
            // Fixating replaces any choice left in the result by a single value. The rate must
            // then be the filter's, such as 15, and not the 60 that the param offers as its
            // default.
            ASSERT_GE(spa_pod_fixate(result), 0);
            spa_video_info_raw info{};
            ASSERT_GE(spa_format_video_raw_parse(result, &info), 0);
            EXPECT_EQ(info.format, c.format);
            EXPECT_EQ(info.size.width, c.size.width);
            EXPECT_EQ(info.size.height, c.size.height);
            EXPECT_EQ(info.framerate.num, c.framesPerSecond);
            EXPECT_EQ(info.framerate.denom, 1u);
        }
        if (c.match) {
            // Comparing the whole list rejects a second match as well as a wrong or missing one.
            EXPECT_EQ(matches, std::vector<std::size_t>{*c.match});
        } else {
            EXPECT_TRUE(matches.empty());
        }
    }
}

} // namespace
} // namespace lumeport
