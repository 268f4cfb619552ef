/*
 * Defines the second-generation mirrorless machine. Its constant table chooses the commands and
 * builds the later states, and the constructors pass that table to the shared base classes. The
 * setup sequence is used as the base class provides it, without the fine-size fallback that the
 * first-generation machine adds.
 */
#include "camera/ymount_2nd_gen.h"

namespace lumeport {

namespace {

// Only applicationMode differs in value from the first-generation table. Like that one, it sets
// suspensionWithoutDelegateCompletes to true, where the reflex tables have false. makeRecovery is
// null, so a reader of the table must check it before calling.
constexpr LiveViewFamily kYMount2ndGenFamily{
    .applicationMode = ApplicationModeCommand::changeOperation,
    .liveImageSize = LiveImageSize::xga,
    .setsImageCompressionInSetup = true,
    .examinesSetupAnswers = true,
    .startCommand = StartCommand::plain,
    .frameCommand = FrameCommand::extended,
    .examinesApplicationModeOffAnswer = true,
    .suspensionWithoutDelegateCompletes = true,
    .makeCheckRemoteLiveViewStatus = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<YMount2ndGenCheckRemoteLiveViewStatus>();
    },
    .makeStartLiveViewReady = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<YMount2ndGenStartLiveViewReady>();
    },
    // This family always waits on the default screen.
    .makeDeviceReady = [](bool) -> std::shared_ptr<LiveViewState> {
        return std::make_shared<YMount2ndGenDeviceReady>();
    },
    .makeLiveViewing = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<YMount2ndGenLiveViewing>();
    },
    .makeRecovery = nullptr,
};

} // namespace

YMount2ndGenSetupState::YMount2ndGenSetupState() : FamilySetupState(kYMount2ndGenFamily, className) {}

YMount2ndGenCheckRemoteLiveViewStatus::YMount2ndGenCheckRemoteLiveViewStatus()
    : FamilyCheckRemoteLiveViewStatus(kYMount2ndGenFamily, className) {}

YMount2ndGenStartLiveViewReady::YMount2ndGenStartLiveViewReady() : FamilyStartLiveViewReady(kYMount2ndGenFamily, className) {}

// Passing true here matches the maker above, which ignores its flag.
YMount2ndGenDeviceReady::YMount2ndGenDeviceReady() : FamilyDeviceReady(kYMount2ndGenFamily, className, true) {}

YMount2ndGenLiveViewing::YMount2ndGenLiveViewing() : FamilyLiveViewing(kYMount2ndGenFamily, className) {}

YMount2ndGenStrategy::YMount2ndGenStrategy(ConstructionKey) : ModelCameraStrategy(std::make_shared<YMount2ndGenSetupState>()) {}

// The strategy already holds its setup state when adoptInitialState receives it.
std::shared_ptr<YMount2ndGenStrategy> YMount2ndGenStrategy::create() {
    return adoptInitialState(std::make_shared<YMount2ndGenStrategy>(ConstructionKey{}));
}

} // namespace lumeport
