/*
 * Builds the U6600 machine by joining a constant settings table to the shared state classes. The
 * strategy starts with a setup state, and the later states come from the table's make functions.
 * Each of those states receives the table again, which keeps the settings the same from one state
 * to the next.
 */
#include "camera/u6600.h"

namespace lumeport {

namespace {

// Only startCommand differs from the U410 table. Setup leaves image compression alone here, and
// the start command carries the fine setting instead, so changing one of these two fields alone
// would change whether compression is asked for at all.
constexpr LiveViewFamily kU6600Family{
    .applicationMode = ApplicationModeCommand::setDeviceProperty,
    .liveImageSize = LiveImageSize::xga,
    .setsImageCompressionInSetup = false,
    .examinesSetupAnswers = true,
    .startCommand = StartCommand::withFineCompression,
    .frameCommand = FrameCommand::plain,
    .examinesApplicationModeOffAnswer = true,
    .suspensionWithoutDelegateCompletes = false,
    .makeCheckRemoteLiveViewStatus = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U6600CheckRemoteLiveViewStatus>();
    },
    .makeStartLiveViewReady = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U6600StartLiveViewReady>();
    },
    // This family always waits on the default screen.
    .makeDeviceReady = [](bool) -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U6600DeviceReady>();
    },
    .makeLiveViewing = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<U6600LiveViewing>();
    },
    .makeRecovery = nullptr,
};

} // namespace

U6600SetupState::U6600SetupState() : FamilySetupState(kU6600Family, className) {}

U6600CheckRemoteLiveViewStatus::U6600CheckRemoteLiveViewStatus()
    : FamilyCheckRemoteLiveViewStatus(kU6600Family, className) {}

U6600StartLiveViewReady::U6600StartLiveViewReady() : FamilyStartLiveViewReady(kU6600Family, className) {}

// No argument is taken, so the default screen cannot be turned off by a caller.
U6600DeviceReady::U6600DeviceReady() : FamilyDeviceReady(kU6600Family, className, true) {}

U6600LiveViewing::U6600LiveViewing() : FamilyLiveViewing(kU6600Family, className) {}

U6600Strategy::U6600Strategy(ConstructionKey) : ModelCameraStrategy(std::make_shared<U6600SetupState>()) {}

std::shared_ptr<U6600Strategy> U6600Strategy::create() {
    return adoptInitialState(std::make_shared<U6600Strategy>(ConstructionKey{}));
}

} // namespace lumeport
