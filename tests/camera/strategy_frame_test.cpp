/*
 * Checks how a camera strategy carries its live view state: which screen it shows, who gets the
 * state's requests, and what happens when states are exchanged or the device controller is gone. A
 * state sends through the strategy, which is its delegate, and the strategy passes the request on
 * to the controller. The fake controller keeps requests pending until a test answers them, so a
 * state can be replaced between a request and its answer. The default strategy for no camera is
 * the exception: it keeps its one state and sends nothing.
 */
#include "camera_harness.h"

#include "camera/camera_not_connected_state.h"
#include "camera/camera_not_connected_strategy.h"
#include "camera/family_live_viewing.h"
#include "camera/u940.h"
#include "camera/ymount_2nd_gen.h"
#include "common/manual_queue.h"
#include "ptp/live_view_image.h"
#include "ptp/live_view_status.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

using testing::CameraHarness;
using Code = PTPResponseCode;

TEST(CameraNotConnectedStrategy, ShowsTheDefaultScreenAndIgnoresEverything) {
    auto strategy = CameraStrategyCreator().createDefault();
    // The cast is part of the check: it yields null if the default strategy starts in some other
    // state.
    auto state = std::dynamic_pointer_cast<CameraNotConnectedState>(strategy->liveViewState());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(strategy->pixelBuffer(), state->defaultPixelBuffer());

    auto camera = std::make_shared<testing::FakeRequestDelegate>();
    strategy->setDelegate(camera);
    EXPECT_EQ(strategy->delegate(), camera);
    // A state the strategy has to turn away. If it were taken, the identity check on
    // liveViewState() below would fail.
    strategy->setState(std::make_shared<U940SetupState>());
    strategy->setup();
    strategy->execute();
    EXPECT_EQ(strategy->liveViewState(), state);
    EXPECT_TRUE(camera->requests().empty());
    EXPECT_EQ(state->delegate(), nullptr) << "the state's delegate is never set";

    bool completed = false;
    strategy->suspend([&] { completed = true; });
    EXPECT_TRUE(completed) << "before suspend() returns";
    // Both strategies are alive during the comparison, so differing pointers prove that
    // createDefault() builds a new object rather than handing out a shared one.
    EXPECT_NE(CameraStrategyCreator().createDefault(), strategy);
}

TEST(ModelStrategy, FreshStrategyShowsTheDefaultScreenAndSendsNothingBeforeSetup) {
    CameraHarness harness(CorvaneCameraModel::u410);
    auto setup = std::dynamic_pointer_cast<BaseState>(harness.strategy->liveViewState());
    EXPECT_EQ(harness.strategy->pixelBuffer(), setup->defaultPixelBuffer());
    // The state's delegate is the strategy, not the camera. The cast is needed to compare the two
    // through the same interface.
    EXPECT_EQ(harness.strategy->liveViewState()->delegate(),
              std::dynamic_pointer_cast<PTPRequestDelegate>(harness.strategy));
    EXPECT_TRUE(harness.camera->requests().empty());
}

// A queue that counts the blocks run synchronously on it and what the
// strategy's state was inside each.
class RecordingQueue final : public DispatchQueue {
public:
    const std::string& label() const override { return inner_.label(); }
    // Work posted here goes to the manual queue, which this test never runs. Only sync() has an
    // effect.
    void async(Work work) override { inner_.async(std::move(work)); }
    void sync(const Work& work) override {
        ++syncCount;
        // Raised only while the work runs, so code inside that asks isCurrent() learns that it is
        // already on the queue.
        onQueue = true;
        work();
        onQueue = false;
    }
    bool isCurrent() const override { return onQueue; }
    std::shared_ptr<DispatchTimerSource> makeTimer(Duration first, Duration interval, Work handler) override {
        return inner_.makeTimer(first, interval, std::move(handler));
    }
    int syncCount = 0;
    bool onQueue = false;

private:
    ManualQueue inner_;
};

TEST(ModelStrategy, SetStateExchangesInsideOneSyncBlockAndMakesItselfTheDelegate) {
    CameraHarness harness(CorvaneCameraModel::y9_2);
    auto queue = std::make_shared<RecordingQueue>();
    // Installed after the harness is built, so the count covers only the exchanges below.
    setSerialDispatchQueue(queue);
    auto next = std::make_shared<YMount2ndGenDeviceReady>();
    harness.strategy->setState(next);
    EXPECT_EQ(queue->syncCount, 1);
    EXPECT_EQ(harness.strategy->liveViewState(), next);
    EXPECT_EQ(next->delegate(), std::dynamic_pointer_cast<PTPRequestDelegate>(harness.strategy));

    // Its first execute() sends; its setup() was not called.
    harness.strategy->execute();
    EXPECT_EQ(harness.camera->sentNames(), std::vector<std::string>{"DeviceReady"});

    // Called from a block already on the queue, the exchange happens in place.
    queue->onQueue = true;
    auto viewing = std::make_shared<YMount2ndGenLiveViewing>();
    harness.strategy->setState(viewing);
    queue->onQueue = false;
    // Still the one block from the first exchange. A second sync() would have raised the count to
    // 2, and on a SerialQueue a nested sync() ends the program.
    EXPECT_EQ(queue->syncCount, 1);
    EXPECT_EQ(harness.strategy->liveViewState(), viewing);
}

TEST(ModelStrategy, WithoutControllerCommandsAreDroppedAndCompletionsNeverCome) {
    CameraHarness harness(CorvaneCameraModel::u6600);
    // Watches the fake controller without owning it, so the reset below shows whether the strategy
    // holds a reference of its own.
    std::weak_ptr<testing::FakeRequestDelegate> controller = harness.camera;
    harness.camera.reset();
    EXPECT_TRUE(controller.expired()) << "the strategy does not keep the controller alive";

    harness.strategy->setup();
    // The setup command found no controller, so no answer will ever move the state on. Further
    // ticks must neither crash nor advance it.
    for (int tick = 0; tick < 3; ++tick) harness.strategy->execute();
    EXPECT_EQ(harness.stateName(), "U6600SetupState");
    auto setup = std::dynamic_pointer_cast<BaseState>(harness.strategy->liveViewState());
    EXPECT_EQ(harness.strategy->pixelBuffer(), setup->defaultPixelBuffer());
}

TEST(ModelStrategy, PendingCompletionKeepsTheStrategyButNotTheState) {
    auto queue = std::make_shared<ManualQueue>();
    setSerialDispatchQueue(queue);
    auto camera = std::make_shared<testing::FakeRequestDelegate>();
    auto strategy = CameraStrategyCreator().create(CorvaneCameraModel::u940);
    strategy->setDelegate(camera);
    strategy->setup();
    // Two OK answers carry the U940 through its setup, so that the next tick sends the remote live
    // view check.
    camera->answer(Code::PTPResponseCodeOK);
    camera->answer(Code::PTPResponseCodeOK);
    strategy->execute(); // CheckRemoteLiveViewStatus, left outstanding
    ASSERT_EQ(camera->pendingNames(), std::vector<std::string>{"CheckRemoteLiveViewStatus"});

    std::weak_ptr<LiveViewState> remoteCheck = strategy->liveViewState();
    std::weak_ptr<CameraStrategy> weakStrategy = strategy;
    // Takes away the strategy's own reference to the old state. Only a strong reference inside the
    // pending completion could still keep it.
    strategy->setState(std::make_shared<U940DeviceReady>());
    EXPECT_TRUE(remoteCheck.expired()) << "the completion holds the state only weakly";
    strategy.reset();
    ASSERT_FALSE(weakStrategy.expired()) << "the completion holds its strategy";

    // The completion of the replaced state still moves its strategy on.
    strategy = weakStrategy.lock();
    camera->answer(Code::PTPResponseCodeOK, std::make_shared<RemoteLiveViewStatus>(false));
    // The strategy was in U940DeviceReady when the answer came. The status value false still led
    // it to the state that follows the remote check.
    EXPECT_EQ(strategy->liveViewState()->stateName(), "U940StartLiveViewReady");
    // The queue is installed for the whole program, so it is withdrawn before the next test.
    setSerialDispatchQueue(nullptr);
}

TEST(ModelStrategy, FrameAnswerForAReplacedStateChangesNothing) {
    CameraHarness harness(CorvaneCameraModel::u3300);
    // Leaves the first frame request unanswered, which is the request answered after the exchange
    // below.
    harness.runToViewing();
    std::weak_ptr<LiveViewState> viewing = harness.strategy->liveViewState();
    auto replacement = std::make_shared<U940DeviceReady>();
    harness.strategy->setState(replacement);
    EXPECT_TRUE(viewing.expired());
    // Not in live view: a live viewing state would ask why; a replaced one does not.
    harness.camera->answer(Code::PTPResponseCodeNotLiveView);
    EXPECT_EQ(harness.strategy->liveViewState(), replacement);
    // A viewing state still in place would have sent CheckLiveViewProhibitionCondition here.
    EXPECT_EQ(harness.camera->pendingCount(), 0u);
}

} // namespace
} // namespace lumeport
