/*
 * Checks the rules that camera states share: which status screen a set of prohibition conditions
 * selects, when live view setup may be tried, and how an answer from the camera becomes a step
 * result that lets setup go on or ends it. These are free functions, tested through tables in
 * which a row pairs an input with its expected outcome. The status buffers are tested through
 * CameraNotConnectedState objects, where comparing buffers for identity shows what is cached and
 * for how long.
 */
#include "camera/base_state.h"
#include "camera/camera_not_connected_state.h"
#include "camera/ptp_answer.h"
#include "camera/setup_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace lumeport {
namespace {

using Options = LiveViewProhibitionConditionOptions;
using Code = PTPResponseCode;

// The text goes into the failure message, since gtest has no printer for this struct and would
// show its bytes.
struct ProhibitionCase {
    const char* what;
    Options options;
    StatusScreen screen;
};

class ProhibitionScreen : public ::testing::TestWithParam<ProhibitionCase> {};

// Several conditions can be set at once and the rules are tried in a fixed order. High temperature
// together with a missing card gives HighTemperature, not NoCard.
TEST_P(ProhibitionScreen, FirstMatchingRuleWins) {
    EXPECT_EQ(prohibitionConditionScreen(GetParam().options), GetParam().screen) << GetParam().what;
}

// Rows with one condition fix the mapping, rows with two fix which rule comes first: temperature
// before battery, battery before missing card, bulb before retracting lens, retracting lens before
// missing CPU lens, that before aperture, and aperture before mirror. Moving a rule therefore
// breaks a pair. An empty set gives Default, while a set that matches no named rule, such as
// ImageSaving alone, gives OtherPTPError. That fallback must come last: ImageSaving with
// DuringMirrorUp still gives MirrorUp.
INSTANTIATE_TEST_SUITE_P(
    ThirteenRules, ProhibitionScreen,
    ::testing::Values(
        ProhibitionCase{"nothing", Options(), StatusScreen::Default},
        ProhibitionCase{"hot", Options::HighTemperature, StatusScreen::HighTemperature},
        ProhibitionCase{"hot and low battery", Options::HighTemperature | Options::BatteryLebelLow,
                        StatusScreen::HighTemperature},
        ProhibitionCase{"hot and no card", Options::HighTemperature | Options::CardNotInserted,
                        StatusScreen::HighTemperature},
        ProhibitionCase{"low battery and no card", Options::BatteryLebelLow | Options::CardNotInserted,
                        StatusScreen::BatteryLevelLow},
        ProhibitionCase{"no card and protected card", Options::CardNotInserted | Options::CardProtected,
                        StatusScreen::NoCard},
        ProhibitionCase{"unformatted", Options::CardUnformatted, StatusScreen::CardError},
        ProhibitionCase{"card error", Options::CardError, StatusScreen::CardError},
        ProhibitionCase{"protected", Options::CardProtected, StatusScreen::CardError},
        ProhibitionCase{"not PASM", Options::ExposureModeOtherThenPASM, StatusScreen::ExposureMode},
        ProhibitionCase{"effect mode and bulb", Options::ExposureModeEffectMode | Options::BulbError,
                        StatusScreen::ExposureMode},
        ProhibitionCase{"adapter firmware and bulb", Options::KMXVersionWarning | Options::BulbError,
                        StatusScreen::KmxVersionWarning},
        ProhibitionCase{"bulb time", Options::SutterSuppedBulbTimeWarning, StatusScreen::SutterSuppedBulbTime},
        ProhibitionCase{"bulb error and retracting", Options::BulbError | Options::LensRetracting,
                        StatusScreen::SutterSuppedBulbTime},
        ProhibitionCase{"retracting and no CPU lens", Options::LensRetracting | Options::CPULensNotMounted,
                        StatusScreen::LensRetracting},
        ProhibitionCase{"no CPU lens and aperture", Options::CPULensNotMounted | Options::MinimumApertureWarning,
                        StatusScreen::CpuLensNotMounted},
        ProhibitionCase{"aperture and mirror", Options::MinimumApertureWarning | Options::MirrorMode,
                        StatusScreen::MinimumApertureWarning},
        ProhibitionCase{"mirror mode", Options::MirrorMode, StatusScreen::MirrorUp},
        ProhibitionCase{"mirror up", Options::DuringMirrorUp, StatusScreen::MirrorUp},
        ProhibitionCase{"image saving", Options::ImageSaving, StatusScreen::OtherPTPError},
        ProhibitionCase{"unnamed bits with mirror up",
                        Options::ImageSaving | Options::ReservedBit1 | Options::DuringMirrorUp, StatusScreen::MirrorUp},
        ProhibitionCase{"reserved bit", Options::ReservedBit30, StatusScreen::OtherPTPError}));

// An answer in which only the code counts. Codes without an enumerator, such as 0x1234, cannot
// pass through here, so the tables build those answers directly.
PTPOperationResponse response(Code code) { return PTPOperationResponse{rawValue(code), 0, {}}; }

// Of the failures, only a device failure with one of two known codes allows another try. An
// unknown code, a device failure without an answer and failures of other kinds do not. A sequence
// that is running or completed must not be started again either.
TEST(ShouldTryLiveViewSetUp, OnlyBeforeTheFirstSequenceAndAfterBusyOrAccessDenied) {
    struct Case {
        SetupState state;
        bool expected;
    };
    const Case cases[] = {
        {SetupState::initial(), true},
        {SetupState::failed(OperationError::device(response(Code::PTPResponseCodeDeviceBusy))), true},
        {SetupState::failed(OperationError::device(response(Code::PTPResponseCodeAccessDenied))), true},
        {SetupState::failed(OperationError::device(response(Code::PTPResponseCodeGeneralError))), false},
        {SetupState::failed(OperationError::device(PTPOperationResponse{0x1234, 0, {}})), false},
        {SetupState::failed(OperationError::device(std::nullopt)), false},
        {SetupState::failed(OperationError::application()), false},
        {SetupState::failed(OperationError::other()), false},
        {SetupState::settingUp(), false},
        {SetupState::completed(), false},
    };
    // The rows carry no label, so the description of the state tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(shouldTryLiveViewSetUp(c.state), c.expected) << c.state.description();
}

TEST(StepResult, CompletionBecomesSuccessOrFailureAndDecidesWhetherSetupGoesOn) {
    // success and goesOn are separate columns because a failed step need not end setup: the three
    // "not supported" codes and InvalidParameter are failures after which the sequence continues,
    // while AccessDenied and DeviceBusy end it.
    struct Case {
        std::optional<PTPOperationResponse> response;
        bool success;
        std::optional<OperationError::Kind> failure;
        bool goesOn;
    };
    const Case cases[] = {
        {std::nullopt, false, OperationError::Kind::other, false},
        {response(Code::PTPResponseCodeOK), true, std::nullopt, true},
        {response(Code::PTPResponseCodeOperationNotSupported), false, OperationError::Kind::device, true},
        {response(Code::PTPResponseCodeParameterNotSupported), false, OperationError::Kind::device, true},
        {response(Code::PTPResponseCodeDevicePropNotSupported), false, OperationError::Kind::device, true},
        {response(Code::PTPResponseCodeInvalidParameter), false, OperationError::Kind::device, true},
        {response(Code::PTPResponseCodeAccessDenied), false, OperationError::Kind::device, false},
        {response(Code::PTPResponseCodeDeviceBusy), false, OperationError::Kind::device, false},
        {response(Code::PTPResponseCodeGeneralError), false, OperationError::Kind::device, false},
        // An unknown code is a device failure that ends the sequence.
        {PTPOperationResponse{0x1234, 0, {}}, false, OperationError::Kind::device, false},
    };
    for (const auto& c : cases) {
        const auto result = stepResult(c.response);
        const std::string what = c.response ? c.response->description() : "no response";
        EXPECT_EQ(result.isSuccess(), c.success) << what;
        if (c.failure) {
            // Fatal, because the next checks dereference the error.
            ASSERT_TRUE(result.error()) << what;
            EXPECT_EQ(result.error()->kind(), *c.failure) << what;
            // A device failure keeps the whole answer of the camera. A missing answer becomes kind
            // other, which has none to keep.
            EXPECT_EQ(result.error()->response(),
                      c.failure == OperationError::Kind::device ? c.response : std::nullopt);
        }
        EXPECT_EQ(setupStepGoesOn(result), c.goesOn) << what;
    }
    // This function is about failures alone: it is false for a success too, although
    // setupStepGoesOn is true for an OK answer. A caller that used it by itself would stop after a
    // step that worked.
    EXPECT_FALSE(continuesLiveViewSettingUp(OperationResult::failure(OperationError::application())));
    EXPECT_FALSE(continuesLiveViewSettingUp(OperationResult::success()));
}

TEST(BaseState, StatusBuffersAreBuiltOncePerStateObject) {
    auto state = std::make_shared<CameraNotConnectedState>();
    auto other = std::make_shared<CameraNotConnectedState>();

    // The comparisons below are of pointers, so equal means the same buffer and not merely equal
    // pixels. Holding this one keeps its address from being reused.
    const auto first = state->defaultPixelBuffer();
    EXPECT_EQ(state->defaultPixelBuffer(), first);
    EXPECT_EQ(state->pixelBuffer(), first);
    // An empty set selects the Default screen, so it must share the default buffer instead of
    // drawing a second one.
    EXPECT_EQ(state->prohibitionConditionPixelBuffer(Options()), first);
    // The cache belongs to the state object: another object of the same class builds its own
    // buffer.
    EXPECT_NE(other->defaultPixelBuffer(), first);

    const auto hot = state->prohibitionConditionPixelBuffer(Options::HighTemperature);
    // Both sets resolve to HighTemperature, so they share a buffer although the options differ;
    // the cache follows the screen, not the options. CardError alone resolves to another screen
    // and gets another buffer.
    EXPECT_EQ(state->prohibitionConditionPixelBuffer(Options::HighTemperature | Options::CardError), hot);
    EXPECT_NE(state->prohibitionConditionPixelBuffer(Options::CardError), hot);
    EXPECT_NE(hot, first);
    EXPECT_EQ(state->blackPixelBuffer(), state->blackPixelBuffer());
}

TEST(BaseState, BuffersHaveTheDisplaySizeAndNoImageIsOpaqueBlack) {
    auto state = std::make_shared<CameraNotConnectedState>();
    for (const auto& buffer :
         {state->createDisplayPixelBuffer(nullptr), state->blackPixelBuffer(), state->defaultPixelBuffer()}) {
        EXPECT_EQ(buffer->width(), 1024);
        EXPECT_EQ(buffer->height(), 768);
    }
    const auto black = state->createDisplayPixelBuffer(nullptr);
    // The earlier buffer is still held here, so different addresses really mean two buffers.
    EXPECT_NE(black, state->createDisplayPixelBuffer(nullptr)) << "a new buffer on every call";
    // Samples the first pixel, the middle and the last one, at width - 1 and height - 1. The top
    // byte 0xFF is full alpha and the three colour bytes are zero.
    for (auto [x, y] : {std::pair{0, 0}, {512, 384}, {1023, 767}}) EXPECT_EQ(black->pixel(x, y), 0xFF000000u);
}

} // namespace
} // namespace lumeport
