/*
 * Defines the first-generation mirrorless machine from a constant table, and replaces one step of
 * the shared setup sequence. Image compression is first requested as fine quality; if the camera
 * answers with a code that setup tolerates but that is not OK, a second command asks for fine
 * size. All other steps run in the base class, and every path reports through the same done
 * callback.
 */
#include "camera/ymount_1st_gen.h"

#include "ptp/ptp_commands.h"

namespace lumeport {

namespace {

constexpr LiveViewFamily kYMount1stGenFamily{
    .applicationMode = ApplicationModeCommand::setDeviceProperty,
    .liveImageSize = LiveImageSize::xga,
    .setsImageCompressionInSetup = true,
    .examinesSetupAnswers = true,
    .startCommand = StartCommand::plain,
    .frameCommand = FrameCommand::extended,
    .examinesApplicationModeOffAnswer = true,
    .suspensionWithoutDelegateCompletes = true,
    .makeCheckRemoteLiveViewStatus = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<YMount1stGenCheckRemoteLiveViewStatus>();
    },
    .makeStartLiveViewReady = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<YMount1stGenStartLiveViewReady>();
    },
    // This family always waits on the default screen.
    .makeDeviceReady = [](bool) -> std::shared_ptr<LiveViewState> {
        return std::make_shared<YMount1stGenDeviceReady>();
    },
    .makeLiveViewing = [] () -> std::shared_ptr<LiveViewState> {
        return std::make_shared<YMount1stGenLiveViewing>();
    },
    .makeRecovery = nullptr,
};

} // namespace

YMount1stGenSetupState::YMount1stGenSetupState() : FamilySetupState(kYMount1stGenFamily, className) {}

// Handles only the compression step itself. done is the sequence's way forward, so each path must
// call it or pass it on; a path that did neither would leave setup waiting.
void YMount1stGenSetupState::runStep(SetupStep step, StepDone done) {
    if (step != SetupStep::imageCompression) {
        FamilySetupState::runStep(step, std::move(done));
        return;
    }
    // Without a delegate nothing can be sent, so the step fails at once instead of waiting for an
    // answer.
    auto delegate = ptpDelegate();
    if (!delegate) {
        done(OperationResult::failure(OperationError::application()));
        return;
    }
    delegate->ptpRequest(std::make_shared<SetLiveViewImageCompressionFineQuality>(),
                         onAnswer([weak = weakSelf<YMount1stGenSetupState>(), done](const PTPAnswer& answer) {
                             // The missing response is tested first because the last test
                             // dereferences it. OK needs its own test, since it is also among the
                             // continuing codes and would otherwise trigger the second command.
                             // For example, DevicePropNotSupported falls through to the fine-size
                             // request, while a busy answer ends the step here.
                             const auto& response = answer.response;
                             if (!response || answer.isOK() || !isContinuingSetupResponse(*response)) {
                                 done(stepResult(response));
                                 return;
                             }
                             // The callback holds only a weak reference, so a pending answer does
                             // not keep the state alive. If the state is gone, the step ends as an
                             // application failure.
                             auto self = weak.lock();
                             if (!self) {
                                 done(OperationResult::failure(OperationError::application()));
                                 return;
                             }
                             // done moves on to the second command, so the first refusal is not
                             // reported.
                             self->sendStep(std::make_shared<SetLiveViewImageCompressionFineSize>(), done);
                         }));
}

YMount1stGenCheckRemoteLiveViewStatus::YMount1stGenCheckRemoteLiveViewStatus()
    : FamilyCheckRemoteLiveViewStatus(kYMount1stGenFamily, className) {}

YMount1stGenStartLiveViewReady::YMount1stGenStartLiveViewReady() : FamilyStartLiveViewReady(kYMount1stGenFamily, className) {}

YMount1stGenDeviceReady::YMount1stGenDeviceReady() : FamilyDeviceReady(kYMount1stGenFamily, className, true) {}

YMount1stGenLiveViewing::YMount1stGenLiveViewing() : FamilyLiveViewing(kYMount1stGenFamily, className) {}

YMount1stGenStrategy::YMount1stGenStrategy(ConstructionKey) : ModelCameraStrategy(std::make_shared<YMount1stGenSetupState>()) {}

std::shared_ptr<YMount1stGenStrategy> YMount1stGenStrategy::create() {
    return adoptInitialState(std::make_shared<YMount1stGenStrategy>(ConstructionKey{}));
}

} // namespace lumeport
