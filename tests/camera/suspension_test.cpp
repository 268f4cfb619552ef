/*
 * Checks what suspend() does in the states of the live view machines, run over one list of camera
 * models. While viewing, it sends EndLiveView, then the command that switches application mode
 * off, and completes when that is answered. In the other states tested it completes before
 * returning and sends nothing. The rest disturbs the viewing sequence with refusals, a missing
 * delegate, a replaced state and late answers. Many tests address requests by their index in the
 * fake camera's record, so they depend on the order of sending.
 */
#include "camera_harness.h"

#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumeport {
namespace {

using testing::CameraHarness;
using ::testing::ElementsAre;
using testing::familyPrefix;
using Code = PTPResponseCode;

// The family prefix of each entry becomes part of a test name, and googletest demands unique
// names. Two models with the same prefix cannot both stand here.
const CorvaneCameraModel kAllFamilies[] = {
    CorvaneCameraModel::y8,   CorvaneCameraModel::y8_2,  CorvaneCameraModel::u8,
    CorvaneCameraModel::u720, CorvaneCameraModel::u940,  CorvaneCameraModel::u6600,
    CorvaneCameraModel::u410, CorvaneCameraModel::u3300, CorvaneCameraModel::otherCamera};

// Decided by the name prefix alone, so a family whose prefix does not begin with YMount counts as
// a reflex family.
bool isMirrorless(CorvaneCameraModel model) { return familyPrefix(model).starts_with("YMount"); }

class Suspension : public ::testing::TestWithParam<CorvaneCameraModel> {
protected:
    std::string prefix() const { return familyPrefix(GetParam()); }
    // The application-mode-off command: family's own switch, value off.
    void expectApplicationModeOff(const testing::FakeRequestDelegate::Request& request) const {
        // The three families named here carry the off value as a command parameter. The others
        // send it as a single zero byte of outgoing data.
        if (prefix() == "YMount2ndGen" || prefix() == "U8" || prefix() == "U720") {
            EXPECT_EQ(request.name, "ChangeApplicationMode");
            EXPECT_EQ(request.parameters, std::vector<std::uint32_t>{0});
        } else {
            EXPECT_EQ(request.name, "SetApplicationMode");
            EXPECT_EQ(request.dataOut, ByteBuffer{0x00});
        }
    }
};

TEST_P(Suspension, OutsideViewingCompletesAtOnceWithoutSending) {
    CameraHarness harness(GetParam());
    int completions = 0;
    // Suspends in the current state and compares with the counts taken just before. The completion
    // must have run exactly once by the time suspend() returns, and the record of requests must
    // not have grown.
    auto suspendHere = [&] {
        const std::size_t sent = harness.camera->requests().size();
        const int before = completions;
        harness.strategy->suspend([&] { ++completions; });
        EXPECT_EQ(completions, before + 1) << harness.stateName();
        EXPECT_EQ(harness.camera->requests().size(), sent) << harness.stateName();
    };
    suspendHere(); // setup, before setup()
    harness.strategy->setup();
    suspendHere(); // setup, a step outstanding
    while (harness.camera->pendingCount() > 0) harness.answerAgreeably();
    suspendHere(); // remote check
    // The suspensions so far have not stopped the machine: a tick still sends the next request,
    // and its answer still moves the state on.
    harness.tickAndAnswerAgreeably();
    ASSERT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
    suspendHere();
    harness.tickAndAnswerAgreeably();
    ASSERT_EQ(harness.stateName(), prefix() + "DeviceReady");
    suspendHere();
}

TEST_P(Suspension, InViewingEndsLiveViewThenSwitchesApplicationModeOff) {
    CameraHarness harness(GetParam());
    // The value returned is the index the next request will get. If it is 8, the first frame
    // request is 7, EndLiveView will be 8 and the application mode command 9.
    const std::size_t next = harness.runToViewing();
    harness.camera->answerRequest(next - 1, Code::PTPResponseCodeOK); // the first frame
    int completions = 0;
    harness.strategy->suspend([&] { ++completions; });
    EXPECT_THAT(harness.camera->pendingNames(), ElementsAre("EndLiveView"));
    harness.camera->answer(Code::PTPResponseCodeOK);
    ASSERT_EQ(harness.camera->pendingCount(), 1u);
    expectApplicationModeOff(harness.camera->request(next + 1));
    // The answer to EndLiveView alone is not enough, as the caller must not be told before
    // application mode is off.
    EXPECT_EQ(completions, 0);
    harness.camera->answer(Code::PTPResponseCodeOK);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
}

TEST_P(Suspension, RefusedEndLiveViewCompletesAndStaysViewing) {
    // The second case is an answer that carries no response code at all. It has to count as a
    // refusal just like an error code.
    for (auto answer : {std::optional(Code::PTPResponseCodeGeneralError), std::optional<Code>()}) {
        CameraHarness harness(GetParam());
        harness.runToViewing();
        int completions = 0;
        harness.strategy->suspend([&] { ++completions; });
        // The frame request is still unanswered and is the oldest one pending, so the request
        // after it is EndLiveView.
        harness.camera->answerRequest(*harness.camera->oldestPending() + 1, answer); // EndLiveView
        EXPECT_EQ(completions, 1);
        // Nothing follows the refusal: application mode is left on because live view did not end.
        EXPECT_EQ(harness.camera->sentNames().back(), "EndLiveView");
        EXPECT_EQ(harness.stateName(), prefix() + "LiveViewing");
    }
}

TEST_P(Suspension, RefusedApplicationModeOffCompletes) {
    for (auto answer : {std::optional(Code::PTPResponseCodeGeneralError), std::optional<Code>()}) {
        CameraHarness harness(GetParam());
        harness.runToViewing();
        harness.camera->answer(Code::PTPResponseCodeOK); // the first frame
        int completions = 0;
        harness.strategy->suspend([&] { ++completions; });
        harness.camera->answer(Code::PTPResponseCodeOK);
        // The frame and EndLiveView have both been answered, so the oldest pending request is the
        // application mode command.
        harness.camera->answerRequest(*harness.camera->oldestPending(), answer);
        // A refusal still completes the suspension, so the caller is not left waiting.
        EXPECT_EQ(completions, 1);
        // The default family does not examine the answer.
        EXPECT_EQ(harness.stateName(), prefix() + (prefix() == "RMountDefault" ? "StartLiveViewReady" : "LiveViewing"));
    }
}

TEST_P(Suspension, ControllerGoneAfterEndLiveViewNeverCompletes) {
    // The strategy stays, the device controller behind it goes: the
    // application-mode command is dropped and nothing completes.
    CameraHarness harness(GetParam());
    harness.runToViewing();
    harness.camera->answer(Code::PTPResponseCodeOK);
    int completions = 0;
    harness.strategy->suspend([&] { ++completions; });
    // Cuts the link after EndLiveView has gone out. Its answer still arrives, because the harness
    // keeps the fake camera, but the command that should follow has nowhere to go.
    harness.strategy->setDelegate({});
    harness.camera->answer(Code::PTPResponseCodeOK);
    EXPECT_EQ(harness.camera->pendingCount(), 0u);
    EXPECT_EQ(completions, 0);
}

TEST_P(Suspension, StateReplacedBeforeApplicationModeOffStillSwitchesItOffAndCompletes) {
    CameraHarness harness(GetParam());
    const std::size_t next = harness.runToViewing();
    harness.camera->answer(Code::PTPResponseCodeOK);
    int completions = 0;
    harness.strategy->suspend([&] { ++completions; });
    // Borrows the first state of a second strategy for the same model. That strategy is a
    // temporary, and setState() makes the harness's strategy the delegate of the state.
    harness.strategy->setState(CameraStrategyCreator().create(GetParam())->liveViewState());
    harness.camera->answer(Code::PTPResponseCodeOK); // EndLiveView
    ASSERT_EQ(harness.camera->pendingCount(), 1u);
    // Index next was EndLiveView, so next + 1 is the command sent after its answer, although the
    // state that began the suspension is no longer the current one.
    expectApplicationModeOff(harness.camera->request(next + 1));
    EXPECT_EQ(completions, 0);
    harness.camera->answer(Code::PTPResponseCodeOK);
    EXPECT_EQ(completions, 1);
}

// The video application stops while the camera is being asked why it left
// live view; the prohibition it reports replaces the viewing state before
// EndLiveView is answered. The suspension still switches application mode
// off and completes, so the session can be closed.
TEST_P(Suspension, ProhibitionReportedDuringTheSuspensionDoesNotStopIt) {
    CameraHarness harness(GetParam());
    harness.runToViewing();
    // This answer makes the viewing state ask the camera for the reason, so that a question is
    // already under way when the suspension begins.
    harness.camera->answer(Code::PTPResponseCodeNotLiveView); // the first frame
    ASSERT_THAT(harness.camera->pendingNames(), ElementsAre("CheckLiveViewProhibitionCondition"));
    int completions = 0;
    harness.strategy->suspend([&] { ++completions; });
    ASSERT_THAT(harness.camera->pendingNames(), ElementsAre("CheckLiveViewProhibitionCondition", "EndLiveView"));
    // The answer goes to the older of the two requests, the prohibition check. The low battery it
    // reports moves the machine out of viewing while EndLiveView is still open.
    harness.camera->answer(Code::PTPResponseCodeOK, std::make_shared<LiveViewProhibitionCondition>(
                                                        LiveViewProhibitionConditionOptions::BatteryLebelLow));
    ASSERT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
    harness.camera->answer(Code::PTPResponseCodeOK); // EndLiveView
    ASSERT_EQ(harness.camera->pendingCount(), 1u);
    // The index is looked up because the prohibition check shifts the numbering. If the frame was
    // request 7, the check is 8, EndLiveView 9 and this command 10.
    expectApplicationModeOff(harness.camera->request(*harness.camera->oldestPending()));
    EXPECT_EQ(completions, 0);
    harness.camera->answer(Code::PTPResponseCodeOK);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(harness.camera->pendingCount(), 0u);
}

TEST_P(Suspension, OutstandingFrameRequestDoesNotTakeTheEndOfLiveViewAnswer) {
    CameraHarness harness(GetParam());
    // Step back by one to reach the frame request, which stays unanswered until the suspension is
    // over.
    const std::size_t frame = harness.runToViewing() - 1;
    int completions = 0;
    harness.strategy->suspend([&] { ++completions; });
    harness.camera->answerRequest(frame + 1, Code::PTPResponseCodeOK); // EndLiveView
    harness.camera->answerRequest(frame + 2, Code::PTPResponseCodeOK); // application mode off
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
    // While viewing, this answer would trigger the prohibition check. After the suspension it must
    // neither send anything, change the state nor complete a second time.
    harness.camera->answerRequest(frame, Code::PTPResponseCodeNotLiveView); // the late frame answer
    EXPECT_EQ(harness.camera->pendingCount(), 0u) << "a replaced viewing state sends nothing more";
    EXPECT_EQ(harness.stateName(), prefix() + "StartLiveViewReady");
    EXPECT_EQ(completions, 1);
}

// Uses the family prefix as the suffix of each test name, so a failure names its family instead of
// a number.
INSTANTIATE_TEST_SUITE_P(Families, Suspension, ::testing::ValuesIn(kAllFamilies),
                         [](const auto& info) { return familyPrefix(info.param); });

TEST(SuspensionOfFlagshipRecovery, CompletesAtOnce) {
    CameraHarness harness(CorvaneCameraModel::u8);
    harness.runToViewing();
    harness.camera->answer(Code::PTPResponseCodeNotLiveView);
    // An empty set of conditions gives no reason for the loss of live view, so the machine goes on
    // to ask for the remote status. The answer false then leads the U8 into its recovery state.
    harness.camera->answer(Code::PTPResponseCodeOK,
                           std::make_shared<LiveViewProhibitionCondition>(LiveViewProhibitionConditionOptions()));
    harness.camera->answer(Code::PTPResponseCodeOK, std::make_shared<RemoteLiveViewStatus>(false));
    ASSERT_EQ(harness.stateName(), "U8RecoveryCancellationLiveViewState");
    bool completed = false;
    const std::size_t sent = harness.camera->requests().size();
    harness.strategy->suspend([&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_EQ(harness.camera->requests().size(), sent);
}

// A viewing state without a delegate cannot reach the camera. The mirrorless
// machines count that as a failed end of live view and complete; the reflex
// machines never complete.
TEST(SuspensionWithoutDelegate, MirrorlessCompletesReflexDoesNot) {
    for (auto model : kAllFamilies) {
        CameraHarness harness(model);
        harness.runToViewing();
        auto viewing = harness.strategy->liveViewState();
        // Only the state loses its delegate here. The strategy keeps its link to the camera,
        // unlike in the test where the controller goes away.
        viewing->setDelegate({});
        int completions = 0;
        // Calls the state directly, with the strategy passed in, because the missing delegate is
        // the state's own.
        viewing->suspend(harness.strategy, [&] { ++completions; });
        EXPECT_EQ(completions, isMirrorless(model) ? 1 : 0) << familyPrefix(model);
        EXPECT_EQ(harness.camera->pendingCount(), 1u) << "only the first frame request";
    }
}

} // namespace
} // namespace lumeport
