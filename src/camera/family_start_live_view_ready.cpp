/*
 * Alternates between asking what prohibits live view and, once nothing does, sending the start
 * command. A single request flag covers both: it is taken before the question and set back only
 * when the round ends, either at a prohibition or failed question or at the answer to the start
 * command. The conditions from the question are kept in an atomic, from which shownPicture() picks
 * the screen.
 */
#include "camera/family_start_live_view_ready.h"

#include "camera/camera_strategy.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/ptp_commands.h"

namespace lumeport {

ShownPicture FamilyStartLiveViewReady::shownPicture() const {
    // Read once, because an answer may store new conditions between the test and the choice of the
    // screen.
    const auto conditions = prohibitCondition();
    // Reported conditions win over the waiting screen: a state made with liveViewPaused still
    // shows the condition's screen while one is set.
    if (!conditions.isEmpty()) {
        return ShownPicture::status(prohibitionConditionScreen(conditions),
                                    "the camera reports a condition that prohibits live view");
    }
    if (waitingScreen_ == WaitingScreen::liveViewPaused) {
        return ShownPicture::status(StatusScreen::LiveViewPaused, "live view is being started again");
    }
    return ShownPicture::status(StatusScreen::Default, "starting live view");
}

void FamilyStartLiveViewReady::execute(const std::shared_ptr<CameraStrategy>& context) {
    if (!needsRequestStartLiveView_.take()) return;
    auto delegate = ptpDelegate();
    if (!delegate) return;
    delegate->ptpRequest(std::make_shared<CheckLiveViewProhibitionCondition>(),
                         onAnswer([weak = weakSelf<FamilyStartLiveViewReady>(), context](const PTPAnswer& answer) {
                             auto self = weak.lock();
                             auto condition = answer.find<LiveViewProhibitionCondition>();
                             // The conditions are stored even when the answer is not OK. An answer
                             // without any leaves the earlier ones in place, so the screen does
                             // not change.
                             if (condition && self) {
                                 self->prohibitCondition_.store(condition->prohibitionOptionSets().rawValue);
                             }
                             // The flag stays taken on this path, so no tick asks again while the
                             // start command is out.
                             if (condition && condition->isNoProhibitionCondition() && answer.isOK()) {
                                 // Without the state there is nobody to start from: the
                                 // flag of a gone state needs no setting back.
                                 if (self) self->startLiveView(context);
                                 return;
                             }
                             if (self) self->needsRequestStartLiveView_.setBack();
                         }));
}

void FamilyStartLiveViewReady::startLiveView(const std::shared_ptr<CameraStrategy>& context) {
    auto delegate = ptpDelegate();
    // Nothing is sent and the flag stays cleared: this state is done talking.
    if (!delegate) return;
    const LiveViewFamily& family = family_;
    // The screen is copied into the handler, so the device-ready state gets the same one even if
    // this state is gone.
    delegate->ptpRequest(family.startLiveViewCommand(),
                         onAnswer([weak = weakSelf<FamilyStartLiveViewReady>(), context, &family,
                                   screen = waitingScreen_](const PTPAnswer& answer) {
                             // If the camera refuses, the machine stays here, and the next tick
                             // begins again with the prohibition question.
                             if (answer.isOK()) context->setState(family.makeDeviceReady(screen));
                             if (auto self = weak.lock()) self->needsRequestStartLiveView_.setBack();
                         }));
}

} // namespace lumeport
