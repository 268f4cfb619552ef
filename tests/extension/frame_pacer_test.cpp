// The pacing of an output at its readers' rate: over simulated seconds of a
// 60 or 30 frames a second camera whose pictures are stamped a few
// milliseconds off their cadence, the admitted rate is the negotiated one
// (or the camera's, when that is slower), the admitted pictures are evenly
// spread, and a pause neither delays the next picture nor sets off a burst.

#include "extension/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace lumeport {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kJitterNanos = 3'000'000;
// A monotonic clock reading well away from zero.
constexpr std::int64_t kStartNanos = 8'765'432'101'234;

// The presentation times of frames of a camera at cameraRate, from first
// (a frame index) for count frames, each off its cadence by up to
// kJitterNanos either way.
std::vector<std::int64_t> cameraTimes(std::uint32_t cameraRate, std::int64_t first, std::int64_t count,
                                      std::mt19937& random) {
    std::uniform_int_distribution<std::int64_t> jitter(-kJitterNanos, kJitterNanos);
    std::vector<std::int64_t> times;
    for (std::int64_t k = first; k < first + count; ++k) {
        times.push_back(kStartNanos + k * kNanosPerSecond / cameraRate + jitter(random));
    }
    return times;
}

// The indices of the admitted frames.
std::vector<std::size_t> admitted(FramePacer& pacer, const std::vector<std::int64_t>& times) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (pacer.admit(times[i])) indices.push_back(i);
    }
    return indices;
}

std::set<std::size_t> gapsBetween(const std::vector<std::size_t>& indices) {
    std::set<std::size_t> gaps;
    for (std::size_t i = 1; i < indices.size(); ++i) gaps.insert(indices[i] - indices[i - 1]);
    return gaps;
}

struct PaceCase {
    std::uint32_t camera;
    std::uint32_t negotiated;
    std::set<std::size_t> gaps; // camera pictures between admitted ones
};

const PaceCase kPaceCases[] = {
    {60, 60, {1}}, {60, 30, {2}},    {60, 25, {2, 3}}, {60, 24, {2, 3}}, {60, 15, {4}},
    {30, 60, {1}}, {30, 30, {1}},    {30, 25, {1, 2}}, {30, 24, {1, 2}}, {30, 15, {2}},
};

TEST(FramePacerTest, AdmitsTheSlowerOfTheNegotiatedAndCameraRatesEvenlySpread) {
    constexpr std::int64_t kSeconds = 10;
    for (const PaceCase& c : kPaceCases) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << c.negotiated << " from a " << c.camera << " camera, seed " << seed);
            std::mt19937 random(seed);
            const auto times = cameraTimes(c.camera, 0, kSeconds * c.camera, random);
            FramePacer pacer;
            pacer.setRate(c.negotiated);
            const auto indices = admitted(pacer, times);

            ASSERT_FALSE(indices.empty());
            EXPECT_EQ(indices.front(), 0u) << "the first picture goes out at once";
            const double expected = std::min(c.negotiated, c.camera);
            const double rate = static_cast<double>(indices.size()) / kSeconds;
            EXPECT_NEAR(rate, expected, expected * 0.01);
            EXPECT_EQ(gapsBetween(indices), c.gaps);
        }
    }
}

TEST(FramePacerTest, RateZeroOrTheCamerasOwnOrMoreAdmitsEveryFrame) {
    // Stamps a pacer would drop: repeated, a microsecond apart, going back.
    const std::int64_t stamps[] = {kStartNanos,          kStartNanos,        kStartNanos + 1'000,
                                   kStartNanos + 2'000,  kStartNanos - 5'000, kStartNanos + 16'000'000,
                                   kStartNanos + 16'001'000};
    for (const std::uint32_t rate : {0u, 60u, 61u, 120u}) {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        FramePacer pacer;
        pacer.setRate(rate);
        EXPECT_EQ(pacer.rate(), rate);
        for (const std::int64_t stamp : stamps) EXPECT_TRUE(pacer.admit(stamp)) << stamp;
    }
}

TEST(FramePacerTest, AfterASecondsPauseResumesAtOnceWithoutABurst) {
    struct PauseCase {
        std::uint32_t negotiated;
        std::set<std::size_t> gaps;
    };
    const PauseCase cases[] = {{30, {2}}, {25, {2, 3}}, {15, {4}}};
    for (const PauseCase& c : cases) {
        // Two seconds of a 60 frames a second camera, then a second without
        // pictures, then two more seconds, resuming on the pacer's cadence
        // and off it.
        for (const std::int64_t resumeAt : {180, 181, 183}) {
            SCOPED_TRACE(::testing::Message() << c.negotiated << " from 60, resuming at frame " << resumeAt);
            std::mt19937 random(7);
            auto times = cameraTimes(60, 0, 120, random);
            const auto after = cameraTimes(60, resumeAt, 120, random);
            times.insert(times.end(), after.begin(), after.end());

            FramePacer pacer;
            pacer.setRate(c.negotiated);
            const auto indices = admitted(pacer, times);
            const auto firstAfter = std::find(indices.begin(), indices.end(), std::size_t{120});
            ASSERT_NE(firstAfter, indices.end()) << "the first picture after the pause goes out";
            const std::vector<std::size_t> before(indices.begin(), firstAfter);
            const std::vector<std::size_t> resumed(firstAfter, indices.end());
            EXPECT_EQ(gapsBetween(before), c.gaps);
            EXPECT_EQ(gapsBetween(resumed), c.gaps) << "no catching up on the pause";
            EXPECT_NEAR(static_cast<double>(resumed.size()) / 2, c.negotiated, c.negotiated * 0.01 + 0.5);
        }
    }
}

} // namespace
} // namespace lumeport
