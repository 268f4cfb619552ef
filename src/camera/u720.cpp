/*
 * Defines the U720 flagship machine from a constant table with the same settings as the U8 one.
 * Beyond the usual states it has a recovery state, and both that state and the live-viewing state
 * use Flagship base classes. create() makes the strategy with its setup state, and the table's
 * make functions supply the others.
 */
#include "camera/u720.h"

namespace lumeport {

namespace {

// A change meant for both flagship machines has to be made in the U8 table too, as the two share
// no data.
constexpr LiveViewFamily kU720Family{
    .applicationMode = ApplicationModeCommand::changeOperation,
    .liveImageSize = LiveImageSize::xga,
    .setsImageCompressionInSetup = true,
    .examinesSetupAnswers = true,
    .startCommand = StartCommand::plain,
    .frameCommand = FrameCommand::extended,
    .examinesApplicationModeOffAnswer = true,
    .suspensionWithoutDelegateCompletes = false,
    .makeCheckRemoteLiveViewStatus = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U720CheckRemoteLiveViewStatus>();
    },
    .makeStartLiveViewReady = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U720StartLiveViewReady>();
    },
    .makeDeviceReady = [](bool isShowDefaultScreen) -> std::shared_ptr<LiveViewState> {
        // The caller's choice is passed through, so unlike the standard machines this one can wait
        // with the default screen off.
        return std::make_shared<U720DeviceReady>(isShowDefaultScreen);
    },
    .makeLiveViewing = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U720LiveViewing>();
    },
    .makeRecovery = [] () -> std::shared_ptr<LiveViewState> {
        // A non-null maker is what gives this machine a recovery state; the standard machines hold
        // nullptr here.
        return std::make_shared<U720RecoveryCancellationLiveViewState>();
    },
};

} // namespace

U720SetupState::U720SetupState() : FamilySetupState(kU720Family, className) {}

U720CheckRemoteLiveViewStatus::U720CheckRemoteLiveViewStatus()
    : FamilyCheckRemoteLiveViewStatus(kU720Family, className) {}

U720StartLiveViewReady::U720StartLiveViewReady() : FamilyStartLiveViewReady(kU720Family, className) {}

U720DeviceReady::U720DeviceReady(bool isShowDefaultScreen)
    : FamilyDeviceReady(kU720Family, className, isShowDefaultScreen) {}

U720LiveViewing::U720LiveViewing() : FlagshipLiveViewing(kU720Family, className) {}

U720RecoveryCancellationLiveViewState::U720RecoveryCancellationLiveViewState()
    : FlagshipRecoveryCancellationLiveViewState(kU720Family, className) {}

U720Strategy::U720Strategy(ConstructionKey) : ModelCameraStrategy(std::make_shared<U720SetupState>()) {}

std::shared_ptr<U720Strategy> U720Strategy::create() {
    return adoptInitialState(std::make_shared<U720Strategy>(ConstructionKey{}));
}

} // namespace lumeport
