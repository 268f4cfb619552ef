/*
 * Defines the U3300 machine: one constant settings table, and the states and strategy built on it.
 * create() makes the strategy, whose constructor supplies the setup state. Each state passes the
 * same table to its base class, and the table's make functions in turn build the other states.
 */
#include "camera/u3300.h"

namespace lumeport {

namespace {

// Matches the U410 table except for the vga live image. makeRecovery is null because this machine
// has no recovery state, so code that reads the table has to test it before calling.
constexpr LiveViewFamily kU3300Family{
    .applicationMode = ApplicationModeCommand::setDeviceProperty,
    .liveImageSize = LiveImageSize::vga,
    .setsImageCompressionInSetup = false,
    .examinesSetupAnswers = true,
    .startCommand = StartCommand::plain,
    .frameCommand = FrameCommand::plain,
    .examinesApplicationModeOffAnswer = true,
    .suspensionWithoutDelegateCompletes = false,
    .makeCheckRemoteLiveViewStatus = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U3300CheckRemoteLiveViewStatus>();
    },
    .makeStartLiveViewReady = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U3300StartLiveViewReady>();
    },
    // This family always waits on the default screen.
    .makeDeviceReady = [](bool) -> std::shared_ptr<LiveViewState> {
        // The flag is dropped: a request with false still gives a state built with true.
        return std::make_shared<U3300DeviceReady>();
    },
    .makeLiveViewing = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U3300LiveViewing>();
    },
    .makeRecovery = nullptr,
};

} // namespace

U3300SetupState::U3300SetupState() : FamilySetupState(kU3300Family, className) {}

U3300CheckRemoteLiveViewStatus::U3300CheckRemoteLiveViewStatus()
    : FamilyCheckRemoteLiveViewStatus(kU3300Family, className) {}

U3300StartLiveViewReady::U3300StartLiveViewReady() : FamilyStartLiveViewReady(kU3300Family, className) {}

U3300DeviceReady::U3300DeviceReady() : FamilyDeviceReady(kU3300Family, className, true) {}

U3300LiveViewing::U3300LiveViewing() : FamilyLiveViewing(kU3300Family, className) {}

U3300Strategy::U3300Strategy(ConstructionKey) : ModelCameraStrategy(std::make_shared<U3300SetupState>()) {}

// Adoption waits until make_shared has returned, because no shared_ptr owns the strategy while its
// constructor runs.
std::shared_ptr<U3300Strategy> U3300Strategy::create() {
    return adoptInitialState(std::make_shared<U3300Strategy>(ConstructionKey{}));
}

} // namespace lumeport
