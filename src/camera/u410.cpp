/*
 * Sets up the U410 machine from a constant table. The table both holds the command choices and
 * names the state class to build for each stage, while the constructors below hand that table back
 * to the shared base classes, so every state of the machine works from the same settings.
 */
#include "camera/u410.h"

namespace lumeport {

namespace {

// Being constexpr at namespace scope, the table is ready before any constructor runs and lasts for
// the whole program, so a state may refer to it however long it lives. Designated initializers
// must keep the order in which LiveViewFamily declares its fields.
constexpr LiveViewFamily kU410Family{
    .applicationMode = ApplicationModeCommand::setDeviceProperty,
    .liveImageSize = LiveImageSize::xga,
    .setsImageCompressionInSetup = false,
    .examinesSetupAnswers = true,
    .startCommand = StartCommand::plain,
    .frameCommand = FrameCommand::plain,
    .examinesApplicationModeOffAnswer = true,
    .suspensionWithoutDelegateCompletes = false,
    .makeCheckRemoteLiveViewStatus = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U410CheckRemoteLiveViewStatus>();
    },
    .makeStartLiveViewReady = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U410StartLiveViewReady>();
    },
    // This family always waits on the default screen.
    .makeDeviceReady = [](bool) -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U410DeviceReady>();
    },
    .makeLiveViewing = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U410LiveViewing>();
    },
    .makeRecovery = nullptr,
};

} // namespace

U410SetupState::U410SetupState() : FamilySetupState(kU410Family, className) {}

U410CheckRemoteLiveViewStatus::U410CheckRemoteLiveViewStatus()
    : FamilyCheckRemoteLiveViewStatus(kU410Family, className) {}

U410StartLiveViewReady::U410StartLiveViewReady() : FamilyStartLiveViewReady(kU410Family, className) {}

// The fixed true stands in for the flag that makeDeviceReady ignores.
U410DeviceReady::U410DeviceReady() : FamilyDeviceReady(kU410Family, className, true) {}

U410LiveViewing::U410LiveViewing() : FamilyLiveViewing(kU410Family, className) {}

U410Strategy::U410Strategy(ConstructionKey) : ModelCameraStrategy(std::make_shared<U410SetupState>()) {}

std::shared_ptr<U410Strategy> U410Strategy::create() {
    return adoptInitialState(std::make_shared<U410Strategy>(ConstructionKey{}));
}

} // namespace lumeport
