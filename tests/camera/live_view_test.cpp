/*
 * Follows live view across the camera families, from the end of setup to running frames and back
 * out again. A tick sends a question, the test answers it, and the answer decides the next state:
 * the remote check leads to DeviceReady or StartLiveViewReady, an accepted start command to
 * DeviceReady, and an OK there to LiveViewing. NotLiveView during viewing triggers a prohibition
 * check, whose outcome differs by family. The shared fixture picks the frame dataset that fits the
 * model, and the later suites look at what is on screen once the camera has stopped by itself.
 */
#include "camera_harness.h"

#include "camera/family_device_ready.h"
#include "camera/family_live_viewing.h"
#include "camera/family_start_live_view_ready.h"
#include "ptp/live_view_image.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace lumeport {
namespace {

using testing::CameraHarness;
using ::testing::ElementsAre;
using testing::familyPrefix;
using testing::solidImage;
using Code = PTPResponseCode;
using Options = LiveViewProhibitionConditionOptions;

PTPReceiveDataPtr prohibition(Options options) { return std::make_shared<LiveViewProhibitionCondition>(options); }
PTPReceiveDataPtr remoteLiveView(bool on) { return std::make_shared<RemoteLiveViewStatus>(on); }

class EveryFamily : public ::testing::TestWithParam<CorvaneCameraModel> {
protected:
    std::string prefix() const { return familyPrefix(GetParam()); }
    // Decides which dataset frame() builds and which request name is expected. The viewing state
    // rejects the other kind, so a family missing here would see its good frames turn black. For
    // example, u940 has the prefix U940, is not listed, and gets a plain LiveViewImage.
    bool extendedFrames() const {
        const std::string p = prefix();
        return p == "YMount1stGen" || p == "YMount2ndGen" || p == "U8" || p == "U720";
    }
    PTPReceiveDataPtr frame(std::uint32_t argb) const {
        if (extendedFrames()) return std::make_shared<LiveViewImageEx>(solidImage(4, 4, argb));
        return std::make_shared<LiveViewImage>(solidImage(4, 4, argb));
    }
};

TEST_P(EveryFamily, RemoteLiveViewAlreadyOnSkipsTheStart) {
    CameraHarness harness(GetParam());
    harness.strategy->setup();
    while (harness.camera->pendingCount() > 0) harness.answerAgreeably();
    // Setup must be answered until nothing is pending; the first tick after that sends the remote
    // live view check.
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, remoteLiveView(true));
    EXPECT_EQ(harness.stateName(), prefix() + "DeviceReady");
    auto ready = std::dynamic_pointer_cast<FamilyDeviceReady>(harness.strategy->liveViewState());
    ASSERT_NE(ready, nullptr);
    // Here DeviceReady is reached with no frame shown before, so its default picture is expected.
    EXPECT_EQ(harness.strategy->pixelBuffer(), ready->defaultPixelBuffer());
}

TEST_P(EveryFamily, RemoteCheckThatFailsGoesToTheStart) {
    for (auto answer : {std::optional(Code::PTPResponseCodeGeneralError), std::optional<Code>()}) {
        CameraHarness harness(GetParam());
        harness.strategy->setup();
        while (harness.camera->pendingCount() > 0) harness.answerAgreeably();
        harness.strategy->execute();
        // The dataset says "on" in both rounds, which with an OK code would lead to DeviceReady as
        // in the test above. Ending in StartLiveViewReady shows that a refusal or a missing
        // response outweighs the data.
        harness.camera->answerRequest(*harness.camera->oldestPending(), answer, remoteLiveView(true));
        EXPECT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
    }
}

TEST_P(EveryFamily, ProhibitionShowsItsScreenAndIsAskedAgainUntilItClears) {
    CameraHarness harness(GetParam());
    harness.strategy->setup();
    while (harness.camera->pendingCount() > 0) harness.answerAgreeably();
    // This tick answers the remote check in the way that leads to the start state, which has not
    // asked about prohibitions yet.
    harness.tickAndAnswerAgreeably();
    auto start = std::dynamic_pointer_cast<FamilyStartLiveViewReady>(harness.strategy->liveViewState());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(harness.strategy->pixelBuffer(), start->defaultPixelBuffer()) << "no conditions reported yet";

    // Two conditions at once show the order of precedence: the high temperature picture wins over
    // the one for the battery.
    const auto hotAndLowBattery = Options::HighTemperature | Options::BatteryLebelLow;
    // The second round only works if the first answer cleared the outstanding question; otherwise
    // there would be no request to answer.
    for (int tick = 0; tick < 2; ++tick) {
        harness.strategy->execute();
        harness.camera->answer(Code::PTPResponseCodeOK, prohibition(hotAndLowBattery));
    }
    EXPECT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
    EXPECT_EQ(harness.strategy->pixelBuffer(), start->prohibitionConditionPixelBuffer(Options::HighTemperature));
    EXPECT_NE(harness.strategy->pixelBuffer(), start->defaultPixelBuffer());

    // A no-prohibition answer with a refusal code does not start live view.
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeDeviceBusy, prohibition(Options()));
    // The refused answer also takes the high temperature picture down, so an old prohibition does
    // not linger on screen.
    EXPECT_EQ(harness.strategy->pixelBuffer(), start->defaultPixelBuffer());

    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
    // The name is read from the request because it is one of two, depending on the model. If the
    // clean answer sent nothing, at(0) throws and the test fails here.
    const std::string startCommand = harness.camera->pendingNames().at(0);
    EXPECT_TRUE(startCommand == "StartLiveView" || startCommand == "StartLiveViewWithSetCompressionFINE");
    const auto sent = harness.camera->sentNames();
    EXPECT_THAT(std::vector(sent.end() - 2, sent.end()),
                ElementsAre("CheckLiveViewProhibitionCondition", startCommand));
    // The start command's refusal keeps the state; its acceptance moves on.
    harness.camera->answer(Code::PTPResponseCodeGeneralError);
    EXPECT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
    // After the refusal the start command is not resent directly. The tick asks for the
    // prohibition again, and the clean answer to that brings a new start command.
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
    harness.camera->answer(Code::PTPResponseCodeOK);
    EXPECT_EQ(harness.stateName(), prefix() + "DeviceReady");
}

TEST_P(EveryFamily, DeviceReadyIsAskedUntilTheCameraSaysOK) {
    CameraHarness harness(GetParam());
    harness.strategy->setup();
    while (harness.camera->pendingCount() > 0) harness.answerAgreeably();
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, remoteLiveView(true));
    // Busy is an ordinary "not yet": each tick asks once more and the state stays the same, with
    // no limit reached in these two rounds.
    for (int tick = 0; tick < 2; ++tick) {
        harness.strategy->execute();
        harness.camera->answer(Code::PTPResponseCodeDeviceBusy);
        EXPECT_EQ(harness.stateName(), prefix() + "DeviceReady");
    }
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK);
    EXPECT_EQ(harness.stateName(), prefix() + "LiveViewing");
}

TEST_P(EveryFamily, FailedFrameShowsBlackUntilTheNextGoodOne) {
    CameraHarness harness(GetParam());
    harness.runToViewing();
    // Answers the frame request that runToViewing() left open, so no tick is needed first.
    harness.camera->answer(Code::PTPResponseCodeOK, frame(0xFFFF0000));
    EXPECT_EQ(harness.strategy->pixelBuffer()->pixel(512, 384), 0xFFFF0000u);
    EXPECT_EQ(harness.camera->liveFramesArrived, 1) << "each new picture is announced to the controller";
    EXPECT_GT(harness.camera->lastLivePictureWidth, 0) << "with its size";

    harness.strategy->execute();
    // The blue frame in this answer is well formed. Black on screen therefore comes from the code
    // alone, and the same frame is shown below once it arrives with OK.
    harness.camera->answer(Code::PTPResponseCodeDeviceBusy, frame(0xFF0000FF));
    EXPECT_EQ(harness.strategy->pixelBuffer()->pixel(512, 384), 0xFF000000u);
    EXPECT_EQ(harness.camera->liveFramesArrived, 1) << "a failed answer brings no picture";

    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, frame(0xFF0000FF));
    EXPECT_EQ(harness.strategy->pixelBuffer()->pixel(512, 384), 0xFF0000FFu);
    EXPECT_EQ(harness.camera->liveFramesArrived, 2);

    // The other kind of frame dataset does not count as a frame.
    harness.strategy->execute();
    // The white frame would read as 0xFFFFFFFF if it were accepted. Black, an unchanged count of 2
    // and an unchanged state together show it is handled like a failed frame.
    if (extendedFrames()) {
        harness.camera->answer(Code::PTPResponseCodeOK, std::make_shared<LiveViewImage>(solidImage(4, 4, 0xFFFFFFFF)));
    } else {
        harness.camera->answer(Code::PTPResponseCodeOK,
                               std::make_shared<LiveViewImageEx>(solidImage(4, 4, 0xFFFFFFFF)));
    }
    EXPECT_EQ(harness.strategy->pixelBuffer()->pixel(512, 384), 0xFF000000u);
    EXPECT_EQ(harness.stateName(), prefix() + "LiveViewing");
    EXPECT_EQ(harness.camera->liveFramesArrived, 2);
}

TEST_P(EveryFamily, NotLiveViewWithAProhibitionGoesBackToTheStartShowingItsScreen) {
    CameraHarness harness(GetParam());
    harness.runToViewing();
    harness.camera->answer(Code::PTPResponseCodeOK, frame(0xFFFF0000));
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeNotLiveView);
    EXPECT_EQ(harness.camera->pendingNames(), std::vector<std::string>{"CheckLiveViewProhibitionCondition"});
    // Nothing on screen changes while the check is open; what replaces the picture depends on its
    // answer.
    EXPECT_EQ(harness.strategy->pixelBuffer()->pixel(512, 384), 0xFFFF0000u) << "the last image stays";

    harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options::CardNotInserted));
    EXPECT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");

    // The start state asks afresh and shows the no-card screen until the card is in.
    auto start = std::dynamic_pointer_cast<FamilyStartLiveViewReady>(harness.strategy->liveViewState());
    ASSERT_NE(start, nullptr);
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options::CardNotInserted));
    EXPECT_EQ(harness.strategy->pixelBuffer(), start->prohibitionConditionPixelBuffer(Options::CardNotInserted));
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
    // Only the count is checked, since the name of the start command varies with the model.
    EXPECT_EQ(harness.camera->pendingCount(), 1u) << "the start command";
}

TEST_P(EveryFamily, FrameRequestsGoOnWhileTheProhibitionCheckIsOutstanding) {
    CameraHarness harness(GetParam());
    // The return value is one more than the index of the open frame request. If it were 7, the
    // frame request would be 6, the prohibition check sent by its answer 7, and the frame request
    // of the next tick 8; the answers below rely on this order.
    const std::size_t firstFrame = harness.runToViewing() - 1;
    harness.camera->answerRequest(firstFrame, Code::PTPResponseCodeNotLiveView);
    harness.strategy->execute();
    EXPECT_THAT(
        harness.camera->pendingNames(),
        ElementsAre("CheckLiveViewProhibitionCondition", extendedFrames() ? "GetLiveViewImageEx" : "GetLiveViewImage"));
    // Each command gets its own answer, whatever the order they arrive in.
    harness.camera->answerRequest(firstFrame + 2, Code::PTPResponseCodeOK, frame(0xFF00FFFF));
    // The newer frame is answered before the older check and still appears, so an open check does
    // not hold back the picture.
    EXPECT_EQ(harness.strategy->pixelBuffer()->pixel(512, 384), 0xFF00FFFFu);
    // The late answer is still acted on: the prohibition ends viewing although a good frame came
    // in between.
    harness.camera->answerRequest(firstFrame + 1, Code::PTPResponseCodeOK, prohibition(Options::HighTemperature));
    EXPECT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
}

INSTANTIATE_TEST_SUITE_P(Families, EveryFamily,
                         ::testing::Values(CorvaneCameraModel::y8, CorvaneCameraModel::y8_2, CorvaneCameraModel::u8,
                                           CorvaneCameraModel::u720, CorvaneCameraModel::u940,
                                           CorvaneCameraModel::u6600, CorvaneCameraModel::u410,
                                           CorvaneCameraModel::u3300, CorvaneCameraModel::otherCamera),
                         [](const auto& info) { return familyPrefix(info.param); });

// Families that, after the camera left live view without a prohibition,
// start it again themselves (the flagship families recover instead).
class RestartingFamily : public EveryFamily {};

// Deriving from EveryFamily lends this suite the helpers, but not the tests, which GoogleTest
// registers for the other suite. The models are therefore listed separately below.
TEST_P(RestartingFamily, NotLiveViewWithoutProhibitionStartsLiveViewAgainOnThePausedScreen) {
    // A check that reports no prohibition, and one that fails, both restart.
    for (bool checkFails : {false, true}) {
        SCOPED_TRACE(checkFails ? "failed check" : "no prohibition");
        CameraHarness harness(GetParam());
        harness.runToViewing();
        harness.camera->answer(Code::PTPResponseCodeOK, frame(0xFFFF0000));
        harness.strategy->execute();
        harness.camera->answer(Code::PTPResponseCodeNotLiveView);
        if (checkFails) {
            harness.camera->answerWithoutResponse();
        } else {
            harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
        }
        ASSERT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
        auto start = std::dynamic_pointer_cast<FamilyStartLiveViewReady>(harness.strategy->liveViewState());
        ASSERT_NE(start, nullptr);
        // The paused picture is up on entering the state, before its first question. An ordinary
        // entry after the remote check shows the default picture instead.
        EXPECT_EQ(harness.strategy->pixelBuffer(), start->statusPixelBuffer(StatusScreen::LiveViewPaused));
        EXPECT_EQ(harness.strategy->shownPicture().screen, StatusScreen::LiveViewPaused);

        harness.strategy->execute();
        harness.camera->answer(Code::PTPResponseCodeOK, prohibition(Options()));
        ASSERT_EQ(harness.camera->pendingCount(), 1u) << "the start command";
        harness.camera->answer(Code::PTPResponseCodeOK);
        ASSERT_EQ(harness.stateName(), prefix() + "DeviceReady");
        EXPECT_EQ(harness.strategy->shownPicture().screen, StatusScreen::LiveViewPaused) << "until frames are back";
        // This tick asks whether the device is ready, and the next one sends the frame request.
        // The paused picture is replaced when the green frame arrives.
        harness.strategy->execute();
        harness.camera->answer(Code::PTPResponseCodeOK);
        harness.strategy->execute();
        harness.camera->answer(Code::PTPResponseCodeOK, frame(0xFF00FF00));
        EXPECT_EQ(harness.stateName(), prefix() + "LiveViewing");
        EXPECT_EQ(harness.strategy->pixelBuffer()->pixel(512, 384), 0xFF00FF00u);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, RestartingFamily,
                         ::testing::Values(CorvaneCameraModel::y3, CorvaneCameraModel::y9_2, CorvaneCameraModel::u940,
                                           CorvaneCameraModel::u410, CorvaneCameraModel::otherRMountCamera),
                         [](const auto& info) { return familyPrefix(info.param); });

// A camera that leaves live view by itself, with nothing prohibiting it and
// its remote live view off: the last frame leaves the screen as soon as the
// camera has answered, for one family of each shape.
struct FrozenPictureCase {
    CorvaneCameraModel model;
    ShownPicture::Kind shown;
    // Compared only when a status screen is expected; a black case still has to fill it in.
    StatusScreen screen;
};

class FrozenPicture : public ::testing::TestWithParam<FrozenPictureCase> {};

TEST_P(FrozenPicture, TheLastFrameDoesNotStayOnScreen) {
    CameraHarness harness(GetParam().model);
    harness.runToViewing();
    harness.answerAgreeably(); // a green frame
    harness.strategy->execute();
    harness.camera->answer(Code::PTPResponseCodeNotLiveView);
    // The refusal alone leaves the picture as it was. Without this check, the later ones could
    // pass on a screen that had changed too early.
    ASSERT_EQ(harness.strategy->shownPicture().kind, ShownPicture::Kind::liveFrames);
    // No ticks are sent here, so the loop ends once the answers bring no further commands. For u8
    // that takes two answers, the prohibition check and then the remote status; for u940 the
    // prohibition check is enough.
    while (harness.camera->pendingCount() > 0) {
        const std::string name = harness.camera->request(*harness.camera->oldestPending()).name;
        harness.camera->answer(Code::PTPResponseCodeOK,
                               name == "CheckRemoteLiveViewStatus" ? remoteLiveView(false) : prohibition(Options()));
    }
    const ShownPicture shown = harness.strategy->shownPicture();
    EXPECT_EQ(shown.kind, GetParam().shown);
    if (shown.kind == ShownPicture::Kind::statusScreen) {
        EXPECT_EQ(shown.screen, GetParam().screen);
    }
    // The reported kind and the pixels are checked separately, because the kind could be right
    // while the buffer still held the old frame.
    const std::uint32_t centre = harness.strategy->pixelBuffer()->pixel(512, 384);
    EXPECT_NE(centre, 0xFF00FF00u) << "the last frame (the harness's green) is gone";
    EXPECT_FALSE(shown.reason.empty());
}

// The u8 goes into recovery and turns black, while the other two go back to the start state on the
// paused picture.
INSTANTIATE_TEST_SUITE_P(Shapes, FrozenPicture,
                         ::testing::Values(FrozenPictureCase{CorvaneCameraModel::y8, ShownPicture::Kind::statusScreen,
                                                             StatusScreen::LiveViewPaused},
                                           FrozenPictureCase{CorvaneCameraModel::u8, ShownPicture::Kind::black,
                                                             StatusScreen::Default},
                                           FrozenPictureCase{CorvaneCameraModel::u940, ShownPicture::Kind::statusScreen,
                                                             StatusScreen::LiveViewPaused}),
                         [](const auto& info) { return familyPrefix(info.param.model); });

} // namespace
} // namespace lumeport
