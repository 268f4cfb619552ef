/*
 * Defines the U8 flagship machine. Its constant table selects the commands and builds the states,
 * and each state's constructor passes the table on to its base class. The strategy begins with the
 * setup state; the device-ready state keeps the caller's screen choice, and a recovery state is
 * available besides the standard ones.
 */
#include "camera/u8.h"

namespace lumeport {

namespace {

// Application mode goes through the change operation, compression is set during setup and frames
// use the extended command, whereas the U410 table has the other choice in all three.
constexpr LiveViewFamily kU8Family{
    .applicationMode = ApplicationModeCommand::changeOperation,
    .liveImageSize = LiveImageSize::xga,
    .setsImageCompressionInSetup = true,
    .examinesSetupAnswers = true,
    .startCommand = StartCommand::plain,
    .frameCommand = FrameCommand::extended,
    .examinesApplicationModeOffAnswer = true,
    .suspensionWithoutDelegateCompletes = false,
    .makeCheckRemoteLiveViewStatus = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U8CheckRemoteLiveViewStatus>();
    },
    .makeStartLiveViewReady = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U8StartLiveViewReady>();
    },
    .makeDeviceReady = [](bool isShowDefaultScreen) -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U8DeviceReady>(isShowDefaultScreen);
    },
    .makeLiveViewing = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U8LiveViewing>();
    },
    .makeRecovery = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U8RecoveryCancellationLiveViewState>();
    },
};

} // namespace

U8SetupState::U8SetupState() : FamilySetupState(kU8Family, className) {}

U8CheckRemoteLiveViewStatus::U8CheckRemoteLiveViewStatus()
    : FamilyCheckRemoteLiveViewStatus(kU8Family, className) {}

U8StartLiveViewReady::U8StartLiveViewReady() : FamilyStartLiveViewReady(kU8Family, className) {}

U8DeviceReady::U8DeviceReady(bool isShowDefaultScreen)
    : FamilyDeviceReady(kU8Family, className, isShowDefaultScreen) {}

// This state and the recovery state use Flagship bases, so they belong together with the non-null
// makeRecovery above.
U8LiveViewing::U8LiveViewing() : FlagshipLiveViewing(kU8Family, className) {}

U8RecoveryCancellationLiveViewState::U8RecoveryCancellationLiveViewState()
    : FlagshipRecoveryCancellationLiveViewState(kU8Family, className) {}

U8Strategy::U8Strategy(ConstructionKey) : ModelCameraStrategy(std::make_shared<U8SetupState>()) {}

// The key lets make_shared call the constructor, while callers get their strategy here, after
// adoptInitialState has run.
std::shared_ptr<U8Strategy> U8Strategy::create() {
    return adoptInitialState(std::make_shared<U8Strategy>(ConstructionKey{}));
}

} // namespace lumeport
