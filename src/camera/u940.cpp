/*
 * Defines the U940 machine as a settings table plus thin constructors. The table's values equal
 * those of the U6600 machine, but its make functions build U940 state classes, so a machine
 * started through create() is made of its own types throughout. The behaviour itself lives in the
 * base classes.
 */
#include "camera/u940.h"

namespace lumeport {

namespace {

// Nothing ties this table to the U6600 one, so an edit there does not reach this machine. The
// lambdas capture nothing, which lets them sit in a constexpr table.
constexpr LiveViewFamily kU940Family{
    .applicationMode = ApplicationModeCommand::setDeviceProperty,
    .liveImageSize = LiveImageSize::xga,
    .setsImageCompressionInSetup = false,
    .examinesSetupAnswers = true,
    .startCommand = StartCommand::withFineCompression,
    .frameCommand = FrameCommand::plain,
    .examinesApplicationModeOffAnswer = true,
    .suspensionWithoutDelegateCompletes = false,
    .makeCheckRemoteLiveViewStatus = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U940CheckRemoteLiveViewStatus>();
    },
    .makeStartLiveViewReady = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U940StartLiveViewReady>();
    },
    // This family always waits on the default screen.
    .makeDeviceReady = [](bool) -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U940DeviceReady>();
    },
    .makeLiveViewing = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U940LiveViewing>();
    },
    .makeRecovery = nullptr,
};

} // namespace

// className is read before the base class is constructed, so it has to be a static member; the
// same holds for the constructors below.
U940SetupState::U940SetupState() : FamilySetupState(kU940Family, className) {}

U940CheckRemoteLiveViewStatus::U940CheckRemoteLiveViewStatus()
    : FamilyCheckRemoteLiveViewStatus(kU940Family, className) {}

U940StartLiveViewReady::U940StartLiveViewReady() : FamilyStartLiveViewReady(kU940Family, className) {}

U940DeviceReady::U940DeviceReady() : FamilyDeviceReady(kU940Family, className, true) {}

U940LiveViewing::U940LiveViewing() : FamilyLiveViewing(kU940Family, className) {}

U940Strategy::U940Strategy(ConstructionKey) : ModelCameraStrategy(std::make_shared<U940SetupState>()) {}

std::shared_ptr<U940Strategy> U940Strategy::create() {
    return adoptInitialState(std::make_shared<U940Strategy>(ConstructionKey{}));
}

} // namespace lumeport
