/*
 * Drives the u8 and u720 models through what happens after the camera answers a frame request with
 * NotLiveView. Ticks come from execute(), and the tests answer the commands one by one. With
 * nothing prohibited and the remote live view off, the machine enters a recovery state that polls
 * the camera's own live view and then starts it again. A prohibition or a failed check leads to
 * StartLiveViewReady instead, and a remote live view that is on or unknown keeps the viewing
 * state. The fixture's helpers build on each other, so a change to the first shifts the starting
 * point of the tests that use either.
 */
#include "camera_harness.h"

#include "camera/family_device_ready.h"
#include "camera/flagship_recovery_cancellation_live_view_state.h"
#include "ptp/live_view_image.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumeport {
namespace {

using testing::CameraHarness;
using ::testing::ElementsAre;
using testing::familyPrefix;
using testing::solidImage;
using Code = PTPResponseCode;
using Options = LiveViewProhibitionConditionOptions;

PTPReceiveDataPtr prohibition(Options options) { return std::make_shared<LiveViewProhibitionCondition>(options); }

class Flagship : public ::testing::TestWithParam<CorvaneCameraModel> {
protected:
    std::string prefix() const { return familyPrefix(GetParam()); }

    // Viewing with a red frame on screen, then the camera leaves live view.
    void runToNotLiveView(CameraHarness& harness) {
        // This leaves a frame request outstanding, which the red frame answers. The tick after it
        // sends the next request, and that one gets NotLiveView.
        harness.runToViewing();
        harness.camera->answer(Code::PTPResponseCodeOK,
                               std::make_shared<LiveViewImageEx>(solidImage(4, 4, 0xFFFF0000)));
        harness.strategy->execute();
        harness.camera->answer(Code::PTPResponseCodeNotLiveView);
    }

    // Both answers matter: a prohibition in the first would lead to StartLiveViewReady, and true
    // in the second would keep LiveViewing. No tick is needed between them, as the first answer
    // itself sends the second check.
    void runToRecovery(CameraHarness& harness) {
        runToNotLiveView(harness);
        harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
        harness.camera->answer(Code::PTPResponseCodeOK, std::make_shared<RemoteLiveViewStatus>(false));
    }
};

TEST_P(Flagship, RecoveryChainShowsBlackUntilTheNextFrame) {
    CameraHarness harness(GetParam());
    runToNotLiveView(harness);
    EXPECT_EQ(harness.camera->pendingNames(), std::vector<std::string>{"CheckLiveViewProhibitionCondition"});
    harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
    EXPECT_EQ(harness.camera->pendingNames(), std::vector<std::string>{"CheckRemoteLiveViewStatus"});
    harness.camera->answer(Code::PTPResponseCodeOK, std::make_shared<RemoteLiveViewStatus>(false));
    ASSERT_EQ(harness.stateName(), prefix() + "RecoveryCancellationLiveViewState");
    auto recovery = harness.strategy->liveViewState();
    // Colours are ARGB, so this is opaque black: the red frame is gone as soon as recovery is
    // entered, before the next tick.
    EXPECT_EQ(harness.strategy->pixelBuffer()->pixel(512, 384), 0xFF000000u);

    // Used as an offset into the sent names, so that the comparison sees the recovery round and
    // not the commands that led up to it.
    const std::size_t before = harness.camera->requests().size();
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, std::make_shared<CameraLiveViewStatus>(true));
    harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
    harness.camera->answer(Code::PTPResponseCodeOK);
    const auto& sent = harness.camera->sentNames();
    EXPECT_THAT(std::vector(sent.begin() + static_cast<long>(before), sent.end()),
                ElementsAre("CheckCameraLiveViewStatus", "CheckLiveViewProhibitionCondition", "StartLiveView"));
    ASSERT_EQ(harness.stateName(), prefix() + "DeviceReady");
    auto ready = std::dynamic_pointer_cast<FamilyDeviceReady>(harness.strategy->liveViewState());
    EXPECT_FALSE(ready->isShowDefaultScreen());
    // The buffers are compared by identity. After a recovery, DeviceReady keeps the screen black
    // rather than going to its default picture.
    EXPECT_EQ(harness.strategy->pixelBuffer(), ready->blackPixelBuffer());
    EXPECT_NE(harness.strategy->pixelBuffer(), ready->defaultPixelBuffer());

    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK);
    EXPECT_EQ(harness.stateName(), prefix() + "LiveViewing");
}

TEST_P(Flagship, RecoveryAsksOnlyForTheCameraLiveViewWhileItStaysOff) {
    CameraHarness harness(GetParam());
    runToRecovery(harness);
    const std::size_t before = harness.camera->requests().size();
    for (int tick = 0; tick < 3; ++tick) {
        // Six ticks over three rounds give three requests. The answer "off" ends the question
        // without going on to the prohibition check, so the next round can ask again.
        harness.strategy->execute();
        harness.strategy->execute(); // a second tick while the question is outstanding sends nothing
        harness.camera->answer(Code::PTPResponseCodeOK, std::make_shared<CameraLiveViewStatus>(false));
    }
    const auto& sent = harness.camera->sentNames();
    EXPECT_THAT(std::vector(sent.begin() + static_cast<long>(before), sent.end()),
                ElementsAre("CheckCameraLiveViewStatus", "CheckCameraLiveViewStatus", "CheckCameraLiveViewStatus"));
    EXPECT_EQ(harness.stateName(), prefix() + "RecoveryCancellationLiveViewState");
}

TEST_P(Flagship, RecoveryStartsOverWhenLaterStepsFail) {
    CameraHarness harness(GetParam());
    runToRecovery(harness);
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, std::make_shared<CameraLiveViewStatus>(true));
    // The first round breaks off here: a prohibition means StartLiveView is not sent, which leaves
    // nothing pending.
    harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options::MirrorMode));
    EXPECT_EQ(harness.camera->pendingCount(), 0u);
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, std::make_shared<CameraLiveViewStatus>(true));
    harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
    harness.camera->answer(Code::PTPResponseCodeGeneralError); // StartLiveView
    EXPECT_EQ(harness.stateName(), prefix() + "RecoveryCancellationLiveViewState");
    // The refused StartLiveView is not simply repeated; the next tick goes back to the first
    // question of the chain.
    harness.strategy->execute();
    EXPECT_EQ(harness.camera->pendingNames(), std::vector<std::string>{"CheckCameraLiveViewStatus"});
}

TEST_P(Flagship, NotLiveViewWithAProhibitionOrAFailedCheckGoesToTheStart) {
    struct Case {
        std::optional<Code> code;
        PTPReceiveDataPtr data;
        bool batteryScreen;
    };
    const Case cases[] = {{Code::PTPResponseCodeOK, prohibition(Options::BatteryLebelLow), true},
                          {std::nullopt, nullptr, false},
                          {Code::PTPResponseCodeGeneralError, prohibition(Options()), false}};
    for (const auto& c : cases) {
        CameraHarness harness(GetParam());
        runToNotLiveView(harness);
        harness.camera->answerRequest(*harness.camera->oldestPending(), c.code, c.data);
        EXPECT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
        EXPECT_EQ(harness.camera->pendingCount(), 0u);
        // Entering the start state does not yet prove its screen. It asks for the conditions
        // itself, so it takes one more tick and answer before the battery picture can be compared.
        if (c.batteryScreen) {
            harness.strategy->execute();
            harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options::BatteryLebelLow));
            auto start = harness.strategy->liveViewState();
            EXPECT_EQ(
                harness.strategy->pixelBuffer(),
                std::dynamic_pointer_cast<BaseState>(start)->prohibitionConditionPixelBuffer(Options::BatteryLebelLow));
        }
    }
}

TEST_P(Flagship, RemoteLiveViewStillOnOrUnknownKeepsViewing) {
    // The null pointer stands for an OK answer without a dataset, which must not be read as "off".
    for (auto remote : {PTPReceiveDataPtr(std::make_shared<RemoteLiveViewStatus>(true)), PTPReceiveDataPtr()}) {
        CameraHarness harness(GetParam());
        runToNotLiveView(harness);
        harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
        harness.camera->answer(Code::PTPResponseCodeOK, remote);
        EXPECT_EQ(harness.stateName(), prefix() + "LiveViewing");
        EXPECT_EQ(harness.strategy->pixelBuffer()->pixel(512, 384), 0xFFFF0000u);
    }
}

// Test names come from the family prefix, and GoogleTest rejects duplicates, so a second model
// with the same prefix would need another naming scheme.
INSTANTIATE_TEST_SUITE_P(U8AndU720, Flagship, ::testing::Values(CorvaneCameraModel::u8, CorvaneCameraModel::u720),
                         [](const auto& info) { return familyPrefix(info.param); });

} // namespace
} // namespace lumeport
