/*
 * Follows a model string from the device information to the strategy that will run the camera:
 * string to model, model to strategy class, and the state in which that strategy begins. One table
 * feeds all three steps, so a row describes a camera completely. A separate test checks that
 * models and their strings convert both ways.
 */
#include "camera/camera_strategy_factory.h"
#include "camera/corvane_camera_model.h"
#include "camera/device_info_camera_model.h"
#include "camera/rmount_default.h"
#include "camera/u3300.h"
#include "camera/u410.h"
#include "camera/u6600.h"
#include "camera/u720.h"
#include "camera/u8.h"
#include "camera/u940.h"
#include "camera/ymount_1st_gen.h"
#include "camera/ymount_2nd_gen.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace lumeport {
namespace {

using IsStrategy = std::function<bool(const std::shared_ptr<CameraStrategy>&)>;

// Wraps the type check in a plain function object, so rows for different strategy classes fit into
// one struct. The cast also accepts classes derived from Strategy and gives false for a null
// pointer.
template <class Strategy>
IsStrategy is() {
    return [](const std::shared_ptr<CameraStrategy>& strategy) {
        return std::dynamic_pointer_cast<Strategy>(strategy) != nullptr;
    };
}

struct MappingCase {
    std::string modelString;
    CorvaneCameraModel model;
    IsStrategy isExpectedStrategy;
    std::string setupStateName;
};

class ModelMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ModelMapping, ModelStringGivesModelAndStrategyInItsSetupState) {
    const auto& c = GetParam();
    EXPECT_EQ(corvaneCameraModelFromRawValue(c.modelString), c.model);
    DeviceInfoFields fields;
    fields.manufacture = "Corvane Corporation";
    // The same string goes in a second time through DeviceInfo, so the direct conversion and the
    // one from device information cannot drift apart.
    fields.model = c.modelString;
    EXPECT_EQ(cameraModel(DeviceInfo(fields)), c.model);

    auto strategy = CameraStrategyCreator().create(c.model);
    // Fatal, because the state of the strategy is read below.
    ASSERT_NE(strategy, nullptr);
    EXPECT_TRUE(c.isExpectedStrategy(strategy));
    // The strategy must already be in its setup state when created, before any call to setup().
    EXPECT_EQ(strategy->liveViewState()->stateName(), c.setupStateName);
}

// An exact match decides first; otherwise the beginning of the string picks a fallback. "Y 7"
// falls to otherYMountCamera, "U5" to otherRMountCamera, and "u8" or an empty string to
// otherCamera. Nothing is trimmed, so "Y 8 " with its trailing space is not y8 and even gets a
// strategy of the other generation. The last two fallbacks are different models but share
// RMountDefaultStrategy, so the model column is what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    RawValuesAndFallbacks, ModelMapping,
    ::testing::Values(
        MappingCase{"Y 3", CorvaneCameraModel::y3, is<YMount1stGenStrategy>(), "YMount1stGenSetupState"},
        MappingCase{"Y 8", CorvaneCameraModel::y8, is<YMount1stGenStrategy>(), "YMount1stGenSetupState"},
        MappingCase{"Y 9", CorvaneCameraModel::y9, is<YMount1stGenStrategy>(), "YMount1stGenSetupState"},
        MappingCase{"Y 30", CorvaneCameraModel::y30, is<YMount1stGenStrategy>(), "YMount1stGenSetupState"},
        MappingCase{"Y 8_2", CorvaneCameraModel::y8_2, is<YMount2ndGenStrategy>(), "YMount2ndGenSetupState"},
        MappingCase{"Y 9_2", CorvaneCameraModel::y9_2, is<YMount2ndGenStrategy>(), "YMount2ndGenSetupState"},
        MappingCase{"U8", CorvaneCameraModel::u8, is<U8Strategy>(), "U8SetupState"},
        MappingCase{"U940", CorvaneCameraModel::u940, is<U940Strategy>(), "U940SetupState"},
        MappingCase{"U720", CorvaneCameraModel::u720, is<U720Strategy>(), "U720SetupState"},
        MappingCase{"U410", CorvaneCameraModel::u410, is<U410Strategy>(), "U410SetupState"},
        MappingCase{"U6600", CorvaneCameraModel::u6600, is<U6600Strategy>(), "U6600SetupState"},
        MappingCase{"U3300", CorvaneCameraModel::u3300, is<U3300Strategy>(), "U3300SetupState"},
        MappingCase{"OtherYMountCamera", CorvaneCameraModel::otherYMountCamera, is<YMount2ndGenStrategy>(),
                    "YMount2ndGenSetupState"},
        MappingCase{"OtherRMountCamera", CorvaneCameraModel::otherRMountCamera, is<RMountDefaultStrategy>(),
                    "RMountDefaultSetupState"},
        MappingCase{"OtherCamera", CorvaneCameraModel::otherCamera, is<RMountDefaultStrategy>(),
                    "RMountDefaultSetupState"},
        // An unknown mirrorless camera gets the second generation, not the first.
        MappingCase{"Y 7", CorvaneCameraModel::otherYMountCamera, is<YMount2ndGenStrategy>(), "YMount2ndGenSetupState"},
        MappingCase{"Y 8 ", CorvaneCameraModel::otherYMountCamera, is<YMount2ndGenStrategy>(),
                    "YMount2ndGenSetupState"},
        MappingCase{"U5", CorvaneCameraModel::otherRMountCamera, is<RMountDefaultStrategy>(),
                    "RMountDefaultSetupState"},
        MappingCase{"", CorvaneCameraModel::otherCamera, is<RMountDefaultStrategy>(), "RMountDefaultSetupState"},
        // Matching is case-sensitive.
        MappingCase{"u8", CorvaneCameraModel::otherCamera, is<RMountDefaultStrategy>(), "RMountDefaultSetupState"},
        MappingCase{"y 3", CorvaneCameraModel::otherCamera, is<RMountDefaultStrategy>(), "RMountDefaultSetupState"}));

TEST(CorvaneCameraModel, RawValuesRoundTrip) {
    // Two models with the same string would fail here, since one would come back as the other.
    // Only models in this list are covered, so a new one has to be added to it.
    for (auto model : allCorvaneCameraModels()) {
        EXPECT_EQ(corvaneCameraModelFromRawValue(rawValue(model)), model) << rawValue(model);
    }
}

} // namespace
} // namespace lumeport
