/*
 * Ties one family's settings to its concrete states. The table's functions build the states, and
 * each state's constructor passes the same table to its shared base, so every transition stays
 * within the family. The strategy starts with the setup state.
 */
#include "camera/rmount_default.h"

namespace lumeport {

namespace {

// Has static storage duration, so references to it stay valid in states and pending completions.
// The lambdas capture nothing, which lets them convert to the plain function pointers of
// LiveViewFamily.
constexpr LiveViewFamily kRMountDefaultFamily{
    .applicationMode = ApplicationModeCommand::setDeviceProperty,
    .liveImageSize = LiveImageSize::xga,
    .setsImageCompressionInSetup = false,
    .examinesSetupAnswers = false,
    .startCommand = StartCommand::plain,
    .frameCommand = FrameCommand::plain,
    .examinesApplicationModeOffAnswer = false,
    .suspensionWithoutDelegateCompletes = false,
    .makeCheckRemoteLiveViewStatus = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<RMountDefaultCheckRemoteLiveViewStatus>();
    },
    .makeStartLiveViewReady = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<RMountDefaultStartLiveViewReady>();
    },
    // This family always waits on the default screen.
    .makeDeviceReady = [](bool) -> std::shared_ptr<LiveViewState> {
        // The argument is ignored, so whichever screen a caller asks for, the same state is built.
        return std::make_shared<RMountDefaultDeviceReady>();
    },
    .makeLiveViewing = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<RMountDefaultLiveViewing>();
    },
    .makeRecovery = nullptr,
};

} // namespace

RMountDefaultSetupState::RMountDefaultSetupState() : FamilySetupState(kRMountDefaultFamily, className) {}

RMountDefaultCheckRemoteLiveViewStatus::RMountDefaultCheckRemoteLiveViewStatus()
    : FamilyCheckRemoteLiveViewStatus(kRMountDefaultFamily, className) {}

RMountDefaultStartLiveViewReady::RMountDefaultStartLiveViewReady() : FamilyStartLiveViewReady(kRMountDefaultFamily, className) {}

RMountDefaultDeviceReady::RMountDefaultDeviceReady() : FamilyDeviceReady(kRMountDefaultFamily, className, true) {}

RMountDefaultLiveViewing::RMountDefaultLiveViewing() : FamilyLiveViewing(kRMountDefaultFamily, className) {}

RMountDefaultStrategy::RMountDefaultStrategy(ConstructionKey) : ModelCameraStrategy(std::make_shared<RMountDefaultSetupState>()) {}

std::shared_ptr<RMountDefaultStrategy> RMountDefaultStrategy::create() {
    // The strategy must already be owned by a shared_ptr when it becomes the initial state's
    // delegate, so this cannot be done in the constructor.
    return adoptInitialState(std::make_shared<RMountDefaultStrategy>(ConstructionKey{}));
}

} // namespace lumeport
