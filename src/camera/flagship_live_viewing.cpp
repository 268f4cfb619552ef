/*
 * Sends two queries in a chain, the second from the answer to the first, and turns the answers
 * into the next state. The request flag stays untouched while the chain runs and is set back by
 * the answer that ends it. The transitions go through the captured context and family, so they
 * happen even if this state has been released by then.
 */
#include "camera/flagship_live_viewing.h"

#include "camera/camera_strategy.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"
#include "ptp/ptp_commands.h"

namespace lumeport {

void FlagshipLiveViewing::checkLiveViewConditionAndStatus(const std::shared_ptr<CameraStrategy>& context) {
    auto delegate = ptpDelegate();
    if (!delegate) return;
    const LiveViewFamily& family = this->family();
    delegate->ptpRequest(std::make_shared<CheckLiveViewProhibitionCondition>(),
                         onAnswer([weak = weakSelf<FlagshipLiveViewing>(), context, &family](const PTPAnswer& answer) {
                             auto self = weak.lock();
                             auto condition = answer.find<LiveViewProhibitionCondition>();
                             // A missing dataset, a reported prohibition and a response other than
                             // OK all fall through to the restart below.
                             if (condition && condition->isNoProhibitionCondition() && answer.isOK()) {
                                 // Without the state the status query cannot be sent
                                 // and the chain stops here.
                                 if (self) self->checkRemoteLiveViewStatus(context);
                                 // The flag is not set back here because the status query is now
                                 // outstanding and its answer does that.
                                 return;
                             }
                             context->setState(family.makeStartLiveViewReady(WaitingScreen::defaultScreen));
                             // Set back only after the state is replaced, so a tick in between
                             // cannot send from the old state.
                             if (self) self->setBackFrameRequestFlag();
                         }));
}

void FlagshipLiveViewing::checkRemoteLiveViewStatus(const std::shared_ptr<CameraStrategy>& context) {
    auto delegate = ptpDelegate();
    if (!delegate) return;
    const LiveViewFamily& family = this->family();
    delegate->ptpRequest(std::make_shared<CheckRemoteLiveViewStatus>(),
                         onAnswer([weak = weakSelf<FlagshipLiveViewing>(), context, &family](const PTPAnswer& answer) {
                             auto status = answer.find<RemoteLiveViewStatus>();
                             // Only a readable "off" with an OK response leads to recovery; "on",
                             // no dataset or a failed query keeps the current state.
                             if (status && !status->isRemoteLiveViewON() && answer.isOK()) {
                                 context->setState(family.makeRecovery());
                             }
                             if (auto self = weak.lock()) self->setBackFrameRequestFlag();
                         }));
}

} // namespace lumeport
