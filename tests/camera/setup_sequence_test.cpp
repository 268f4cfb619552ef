/*
 * Checks the command sequence that setup() starts and how the answers steer it. Each accepted step
 * sends the next, and the last one moves the machine on to the remote live view check. Depending
 * on the family and the code, a refusal is retried on the next tick, passed over, or leaves the
 * machine in setup with a failure screen. Further tests cover a strategy with no delegate, states
 * that cannot send, and setup() racing with ticks from another thread.
 */
#include "camera_harness.h"

#include "camera/family_setup_state.h"
#include "camera/rmount_default.h"
#include "camera/u8.h"
#include "camera/u940.h"
#include "camera/ymount_1st_gen.h"
#include "camera/ymount_2nd_gen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace lumeport {
namespace {

using testing::CameraHarness;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Code = PTPResponseCode;

// Returns null once the machine has left setup. Tests that look at the result after completion
// must take the pointer beforehand; the shared pointer then keeps the old state alive.
std::shared_ptr<FamilySetupState> setupStateOf(const CameraHarness& harness) {
    return std::dynamic_pointer_cast<FamilySetupState>(harness.strategy->liveViewState());
}

// Models whose setup answers decide how setup goes on, one per family.
const CorvaneCameraModel kExaminingModels[] = {CorvaneCameraModel::y3,   CorvaneCameraModel::y9_2,
                                               CorvaneCameraModel::u8,   CorvaneCameraModel::u720,
                                               CorvaneCameraModel::u940, CorvaneCameraModel::u410,
                                               CorvaneCameraModel::u6600, CorvaneCameraModel::u3300};

class ExaminedSetup : public ::testing::TestWithParam<CorvaneCameraModel> {};

TEST_P(ExaminedSetup, BusyOrAccessDeniedIsRetriedFromStepOneOnTheNextTick) {
    for (Code refusal : {Code::PTPResponseCodeDeviceBusy, Code::PTPResponseCodeAccessDenied}) {
        CameraHarness harness(GetParam());
        harness.strategy->setup();
        // Kept by name because the first command is SetApplicationMode for some families and
        // ChangeApplicationMode for others.
        const std::string stepOne = harness.camera->request(0).name;
        harness.camera->answer(Code::PTPResponseCodeOK);
        harness.camera->answer(refusal); // step 2
        auto setup = setupStateOf(harness);
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup->setupState().kind(), SetupState::Kind::failed);
        // The failure stops the sequence, and nothing is resent until a tick comes.
        EXPECT_EQ(harness.camera->pendingCount(), 0u);
        EXPECT_EQ(harness.strategy->pixelBuffer(), setup->defaultPixelBuffer()) << "a retried setup is not stuck";

        // The tick begins again at the first command, although that one was accepted, and not at
        // the refused step.
        harness.strategy->execute();
        EXPECT_EQ(setup->setupState().kind(), SetupState::Kind::settingUp);
        EXPECT_THAT(harness.camera->pendingNames(), ElementsAre(stepOne));
    }
}

TEST_P(ExaminedSetup, OtherRefusalsLeaveTheMachineInSetupForGood) {
    struct Case {
        std::optional<Code> answer;
        OperationError::Kind kind;
    };
    // A refusal with a code is recorded as a device error, while a missing response is recorded as
    // another kind. Neither is retried, unlike busy and access denied above.
    for (const Case& c : {Case{Code::PTPResponseCodeGeneralError, OperationError::Kind::device},
                          Case{std::nullopt, OperationError::Kind::other}}) {
        CameraHarness harness(GetParam());
        harness.strategy->setup();
        harness.camera->answer(Code::PTPResponseCodeOK);
        harness.camera->answerRequest(1, c.answer); // step 2, the live image size
        auto setup = setupStateOf(harness);
        ASSERT_NE(setup, nullptr);
        ASSERT_EQ(setup->setupState().kind(), SetupState::Kind::failed);
        EXPECT_EQ(setup->setupState().error()->kind(), c.kind);

        for (int tick = 0; tick < 3; ++tick) harness.strategy->execute();
        // The two requests are steps one and two; three ticks have added none.
        EXPECT_EQ(harness.camera->requests().size(), 2u) << "nothing more is sent";
        // Compares the state object itself, so replacing it with a fresh setup state would fail
        // here too.
        EXPECT_EQ(harness.strategy->liveViewState(), setup);
        EXPECT_EQ(harness.strategy->pixelBuffer(), setup->statusPixelBuffer(StatusScreen::SetupFailed));
        EXPECT_EQ(harness.strategy->shownPicture().screen, StatusScreen::SetupFailed);
    }
}

TEST_P(ExaminedSetup, SetupAndATickAtOnceSendOneSequence) {
    CameraHarness harness(GetParam());
    // The first call leaves a command outstanding, and the other two must see the running sequence
    // instead of starting their own. This is the single-threaded form of the race tested at the
    // end.
    harness.strategy->setup();
    harness.strategy->execute();
    harness.strategy->setup();
    EXPECT_EQ(harness.camera->requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, ExaminedSetup, ::testing::ValuesIn(kExaminingModels),
                         [](const auto& info) { return testing::familyPrefix(info.param); });

// A refusal that only says the camera does not know a setting lets setup go on.
struct ContinuingCase {
    CorvaneCameraModel model;
    // Counts answers from zero, so 2 refuses the third command.
    std::size_t refusedStep;
    Code refusal;
    // The whole expected sequence, including a fallback command that the refusal brings about.
    std::vector<std::string> commands;
};

class ContinuingRefusal : public ::testing::TestWithParam<ContinuingCase> {};

TEST_P(ContinuingRefusal, SetupStillCompletes) {
    const auto& c = GetParam();
    CameraHarness harness(c.model);
    harness.strategy->setup();
    // Taken before the loop, because the last answer moves the machine to the next state.
    auto setup = setupStateOf(harness);
    std::size_t step = 0;
    while (harness.camera->pendingCount() > 0) {
        // For y30 the answers 0 and 1 are OK and 2 is refused; the fallback command that follows
        // is answered as 3 with OK, which makes four commands. For u3300 the refusal hits the last
        // command, and setup completes all the same.
        harness.camera->answer(step++ == c.refusedStep ? c.refusal : Code::PTPResponseCodeOK);
    }
    EXPECT_THAT(harness.camera->sentNames(), ElementsAreArray(c.commands));
    EXPECT_EQ(setup->setupState(), SetupState::completed());
    EXPECT_EQ(harness.stateName(), testing::familyPrefix(c.model) + "CheckRemoteLiveViewStatus");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContinuingRefusal,
    ::testing::Values(
        // The first generation falls back to fine-size compression.
        ContinuingCase{CorvaneCameraModel::y30, 2, Code::PTPResponseCodeParameterNotSupported,
                       {"SetApplicationMode", "SetLiveImageSizeXGA", "SetLiveViewImageCompressionFineQuality",
                        "SetLiveViewImageCompressionFineSize"}},
        // The second generation has no fallback.
        ContinuingCase{CorvaneCameraModel::y8_2, 2, Code::PTPResponseCodeOperationNotSupported,
                       {"ChangeApplicationMode", "SetLiveImageSizeXGA", "SetLiveViewImageCompressionFineQuality"}},
        ContinuingCase{CorvaneCameraModel::u8, 2, Code::PTPResponseCodeDevicePropNotSupported,
                       {"ChangeApplicationMode", "SetLiveImageSizeXGA", "SetLiveViewImageCompressionFineQuality"}},
        ContinuingCase{CorvaneCameraModel::u410, 0, Code::PTPResponseCodeOperationNotSupported,
                       {"SetApplicationMode", "SetLiveImageSizeXGA"}},
        ContinuingCase{CorvaneCameraModel::u3300, 1, Code::PTPResponseCodeInvalidParameter,
                       {"SetApplicationMode", "SetLiveImageSizeVGA"}}),
    [](const auto& info) { return testing::familyPrefix(info.param.model); });

TEST(FirstGenerationCompression, FineQualityAcceptedNeedsNoFineSize) {
    CameraHarness harness(CorvaneCameraModel::y3);
    harness.strategy->setup();
    // The three answers cover the mode, the image size and the fine quality compression. A fourth
    // request would be the fallback, which must not appear.
    for (int i = 0; i < 3; ++i) harness.camera->answer(Code::PTPResponseCodeOK);
    EXPECT_EQ(harness.camera->requests().size(), 3u);
    EXPECT_EQ(harness.stateName(), "YMount1stGenCheckRemoteLiveViewStatus");
}

TEST(FirstGenerationCompression, RefusalsOfEitherCompressionEndSetup) {
    struct Case {
        // One entry answers the fine quality command alone. Two entries mean that the first is a
        // "not supported" refusal, which brings up the fine size command for the second.
        std::vector<std::optional<Code>> compressionAnswers;
        OperationError::Kind kind;
        std::optional<Code> failedCode;
    };
    const Case cases[] = {
        {{Code::PTPResponseCodeGeneralError}, OperationError::Kind::device, Code::PTPResponseCodeGeneralError},
        {{std::nullopt}, OperationError::Kind::other, std::nullopt},
        {{Code::PTPResponseCodeOperationNotSupported, Code::PTPResponseCodeGeneralError},
         OperationError::Kind::device, Code::PTPResponseCodeGeneralError},
        {{Code::PTPResponseCodeOperationNotSupported, std::nullopt}, OperationError::Kind::other, std::nullopt},
    };
    for (const auto& c : cases) {
        CameraHarness harness(CorvaneCameraModel::y9);
        harness.strategy->setup();
        auto setup = setupStateOf(harness);
        harness.camera->answer(Code::PTPResponseCodeOK);
        harness.camera->answer(Code::PTPResponseCodeOK);
        for (std::size_t i = 0; i < c.compressionAnswers.size(); ++i) {
            // Requests 0 and 1 are the mode and the size, so compression starts at 2. With two
            // answers they go to 2 and 3, and the total checked below is 4.
            harness.camera->answerRequest(2 + i, c.compressionAnswers[i]);
        }
        EXPECT_EQ(harness.camera->requests().size(), 2 + c.compressionAnswers.size());
        const SetupState state = setup->setupState();
        ASSERT_EQ(state.kind(), SetupState::Kind::failed);
        const OperationError& error = *state.error();
        EXPECT_EQ(error.kind(), c.kind);
        // Cases without a response have no code to compare and are judged by their kind alone.
        if (c.failedCode) {
            EXPECT_EQ(error.response()->ptpResponseCode(), *c.failedCode);
        }
        EXPECT_EQ(harness.stateName(), "YMount1stGenSetupState");
    }
}

TEST(DefaultFamilySetup, GoesOnWhateverTheCameraAnswers) {
    for (std::optional<Code> answer : {std::optional(Code::PTPResponseCodeGeneralError), std::optional<Code>()}) {
        CameraHarness harness(CorvaneCameraModel::otherRMountCamera);
        harness.strategy->setup();
        auto setup = setupStateOf(harness);
        harness.camera->answerRequest(0, answer);
        // Request 1 exists only because the failed first step still sent the second command. The
        // families examined above would end setup on the same answers to step two.
        harness.camera->answerRequest(1, answer);
        EXPECT_THAT(harness.camera->sentNames(), ElementsAre("SetApplicationMode", "SetLiveImageSizeXGA"));
        EXPECT_EQ(setup->setupState(), SetupState::completed());
        EXPECT_EQ(harness.stateName(), "RMountDefaultCheckRemoteLiveViewStatus");
    }
}

TEST(SetupWithoutController, SendsNothingAndKeepsTheDefaultScreen) {
    for (auto model : {CorvaneCameraModel::y8, CorvaneCameraModel::u8, CorvaneCameraModel::otherCamera}) {
        CameraHarness harness(model);
        // The delegate is removed before setup(), so the first command has no receiver.
        harness.strategy->setDelegate({});
        harness.strategy->setup();
        auto setup = setupStateOf(harness);
        // The command went to the strategy, which had nobody to pass it to: no
        // completion ever comes, so setup stays running.
        EXPECT_EQ(setup->setupState(), SetupState::settingUp());
        harness.strategy->setDelegate(harness.camera);
        // Even with the delegate back, the tick sends nothing: setup still counts as running and
        // waits for the lost command, so it is not begun again.
        harness.strategy->execute();
        EXPECT_TRUE(harness.camera->requests().empty());
        EXPECT_EQ(harness.strategy->pixelBuffer(), setup->defaultPixelBuffer());
    }
}

TEST(SetupWithoutDelegate, StateThatCannotSendFailsWithApplicationAndIsNotRetried) {
    CameraHarness harness(CorvaneCameraModel::u940);
    // These states are built by hand and are not the strategy's current state, so they have nobody
    // to send through. The strategy is only passed in as an argument and must stay in its own
    // setup state, as the last check confirms.
    const std::vector<std::shared_ptr<FamilySetupState>> states{
        std::make_shared<YMount1stGenSetupState>(), std::make_shared<YMount2ndGenSetupState>(),
        std::make_shared<U8SetupState>(), std::make_shared<U940SetupState>(),
        std::make_shared<RMountDefaultSetupState>()};
    for (const auto& state : states) {
        state->setup(harness.strategy);
        EXPECT_EQ(state->setupState(), SetupState::failed(OperationError::application())) << state->stateName();
        // An application failure is kept across a tick, whereas a busy camera would bring a new
        // attempt.
        state->execute(harness.strategy);
        EXPECT_EQ(state->setupState(), SetupState::failed(OperationError::application())) << state->stateName();
    }
    EXPECT_TRUE(harness.camera->requests().empty());
    EXPECT_EQ(harness.stateName(), "U940SetupState");
}

// Ticks come on the stream thread while setup() and the answers come on the
// camera thread: two calls at once still run one setup sequence and send
// one request of each kind.
TEST(ConcurrentCalls, SetupAndATickAtOnceRunOneSequenceAndTwoTicksSendOneRequest) {
    // Repeating the race gives different interleavings a chance to occur; one pass could succeed
    // by luck of timing.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CameraHarness harness(CorvaneCameraModel::y9_2);
        std::thread camera([&] { harness.strategy->setup(); });
        harness.strategy->execute();
        // The join comes before the first ASSERT, because returning early with a joinable thread
        // would terminate the process.
        camera.join();
        ASSERT_EQ(harness.camera->pendingCount(), 1u) << "one setup sequence";

        const std::string setupState = harness.stateName();
        // Stops as soon as the state changes. If the commands ran out without leaving setup, the
        // check after the loop would catch it.
        while (harness.stateName() == setupState && harness.camera->pendingCount() > 0)
            harness.camera->answer(Code::PTPResponseCodeOK);
        ASSERT_NE(harness.stateName(), setupState);
        // The new state sends nothing by itself, so both ticks below compete to send its first
        // request.
        ASSERT_EQ(harness.camera->pendingCount(), 0u);

        std::thread tick([&] { harness.strategy->execute(); });
        harness.strategy->execute();
        tick.join();
        // Whichever tick comes first sends the request, and the other must find it outstanding and
        // send none.
        EXPECT_EQ(harness.camera->pendingCount(), 1u) << "in " << harness.stateName();
    }
}

} // namespace
} // namespace lumeport
