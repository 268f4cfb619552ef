/*
 * Runs one camera model of each family from setup to its first frame against a camera that accepts
 * everything, and compares the commands sent and the states passed with the expected sequences.
 * The families share the states and differ in the commands, which is why the command lists stand
 * apart and several families can use the same one. CameraHarness supplies ticks and answers; after
 * the first frame the test ticks by hand to check how frame requests are paced.
 */
#include "camera_harness.h"

#include "camera/family_live_viewing.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace lumeport {
namespace {

using testing::CameraHarness;
using ::testing::ElementsAreArray;

struct HappyPath {
    CorvaneCameraModel model;
    std::string prefix;
    std::vector<std::string> commands;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of HappyPath.
// Without it a failure would print the bytes of the struct.
void PrintTo(const HappyPath& path, std::ostream* os) { *os << path.prefix; }

// Order matters, and the frame command must come last, because the test takes back() as the
// command that repeats.
const std::vector<std::string> kYMount1stGen{"SetApplicationMode",
                                             "SetLiveImageSizeXGA",
                                             "SetLiveViewImageCompressionFineQuality",
                                             "CheckRemoteLiveViewStatus",
                                             "CheckLiveViewProhibitionCondition",
                                             "StartLiveView",
                                             "DeviceReady",
                                             "GetLiveViewImageEx"};
// Differs from the first generation only in the first command, which switches the mode through an
// operation with a parameter.
const std::vector<std::string> kYMount2ndGenAndFlagship{"ChangeApplicationMode",
                                                        "SetLiveImageSizeXGA",
                                                        "SetLiveViewImageCompressionFineQuality",
                                                        "CheckRemoteLiveViewStatus",
                                                        "CheckLiveViewProhibitionCondition",
                                                        "StartLiveView",
                                                        "DeviceReady",
                                                        "GetLiveViewImageEx"};
// There is no separate compression step here: the command that starts live view sets it. Frames
// come through GetLiveViewImage, not the Ex variant.
const std::vector<std::string> kReflexFine{"SetApplicationMode",
                                           "SetLiveImageSizeXGA",
                                           "CheckRemoteLiveViewStatus",
                                           "CheckLiveViewProhibitionCondition",
                                           "StartLiveViewWithSetCompressionFINE",
                                           "DeviceReady",
                                           "GetLiveViewImage"};
// Like kReflexFine, but live view starts without setting a compression.
const std::vector<std::string> kReflexPlain{
    "SetApplicationMode", "SetLiveImageSizeXGA", "CheckRemoteLiveViewStatus", "CheckLiveViewProhibitionCondition",
    "StartLiveView",      "DeviceReady",         "GetLiveViewImage"};
// Like kReflexPlain except for the VGA image size.
const std::vector<std::string> kU3300{
    "SetApplicationMode", "SetLiveImageSizeVGA", "CheckRemoteLiveViewStatus", "CheckLiveViewProhibitionCondition",
    "StartLiveView",      "DeviceReady",         "GetLiveViewImage"};

class FamilyHappyPath : public ::testing::TestWithParam<HappyPath> {};

TEST_P(FamilyHappyPath, FromSetupToTheFirstFrame) {
    const auto& path = GetParam();
    CameraHarness harness(path.model);

    EXPECT_TRUE(harness.camera->requests().empty()) << "nothing is sent before setup()";

    const auto states = harness.runToFirstFrame();
    // Compares the complete list, so a repeated or additional command fails as well as a missing
    // one.
    EXPECT_THAT(harness.camera->sentNames(), ElementsAreArray(path.commands));
    const std::string& p = path.prefix;
    EXPECT_THAT(states, ElementsAreArray({p + "SetupState", p + "CheckRemoteLiveViewStatus", p + "StartLiveViewReady",
                                          p + "DeviceReady", p + "LiveViewing"}));

    // Setup switches application mode on: the property byte 1, or parameter 1
    // of the vendor operation without data.
    const auto& modeOn = harness.camera->request(0);
    if (modeOn.name == "SetApplicationMode") {
        EXPECT_EQ(modeOn.dataOut, ByteBuffer{0x01});
    } else {
        EXPECT_EQ(modeOn.parameters, std::vector<std::uint32_t>{1});
        EXPECT_FALSE(modeOn.dataOut);
    }

    // The first frame (8x6, green) is shown centred on black.
    auto viewing = std::dynamic_pointer_cast<FamilyLiveViewing>(harness.strategy->liveViewState());
    // The prefix is only part of a name; the cast shows that the state really is a
    // FamilyLiveViewing.
    ASSERT_NE(viewing, nullptr);
    const auto frame = harness.strategy->pixelBuffer();
    EXPECT_EQ(frame->width(), 1024);
    EXPECT_EQ(frame->height(), 768);
    // At its own size the image covers x 508 to 515 and y 381 to 386, so this pixel lies inside
    // it. The image has the same 4:3 shape as the display, so scaling it to fit would turn the
    // corner checked next green as well.
    EXPECT_EQ(frame->pixel(512, 384), 0xFF00FF00u);
    EXPECT_EQ(frame->pixel(0, 0), 0xFF000000u);

    // One frame request at a time: the next leaves on the first tick after the answer.
    harness.strategy->execute();
    harness.strategy->execute();
    // Two ticks but one request, since the first is still unanswered: a family with 7 commands is
    // at 8 here, and reaches 9 only after the answer and another tick.
    EXPECT_EQ(harness.camera->sentNames().size(), path.commands.size() + 1);
    harness.answerAgreeably();
    harness.strategy->execute();
    EXPECT_EQ(harness.camera->sentNames().size(), path.commands.size() + 2);
    EXPECT_EQ(harness.camera->sentNames().back(), path.commands.back());
}

// The generator makes the prefix part of the test name, so prefixes must be unique and contain
// only letters and digits. U8 and U720 share the list of YMount2ndGen but remain separate rows,
// because their state names differ.
INSTANTIATE_TEST_SUITE_P(AllNineFamilies, FamilyHappyPath,
                         ::testing::Values(HappyPath{CorvaneCameraModel::y8, "YMount1stGen", kYMount1stGen},
                                           HappyPath{CorvaneCameraModel::y8_2, "YMount2ndGen",
                                                     kYMount2ndGenAndFlagship},
                                           HappyPath{CorvaneCameraModel::u8, "U8", kYMount2ndGenAndFlagship},
                                           HappyPath{CorvaneCameraModel::u720, "U720", kYMount2ndGenAndFlagship},
                                           HappyPath{CorvaneCameraModel::u940, "U940", kReflexFine},
                                           HappyPath{CorvaneCameraModel::u6600, "U6600", kReflexFine},
                                           HappyPath{CorvaneCameraModel::u410, "U410", kReflexPlain},
                                           HappyPath{CorvaneCameraModel::u3300, "U3300", kU3300},
                                           HappyPath{CorvaneCameraModel::otherCamera, "RMountDefault", kReflexPlain}),
                         [](const auto& info) { return info.param.prefix; });

} // namespace
} // namespace lumeport
