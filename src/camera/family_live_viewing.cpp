/*
 * Keeps live view running frame by frame and takes it down again on suspension. Ticks send frame
 * requests, whose answers fill jpegImage_; pixelBuffer() reads that image independently and draws
 * it, so the two sides meet only in atomics. An answer that live view has ended leads to a second
 * question, whose answer picks the screen on which the machine starts over. Suspension is a chain
 * of two commands, EndLiveView and then application mode off, with the completion handed along
 * from one to the next.
 */
#include "camera/family_live_viewing.h"

#include "camera/camera_strategy.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/ptp_commands.h"

namespace lumeport {

PixelBufferRef FamilyLiveViewing::pixelBuffer() {
    auto image = jpegImage();
    auto drawn = lastDrawn_.load();
    // Comparing pointers is enough, because the stored DrawnFrame keeps its image alive and a new
    // image cannot get the same address. A null image matches too, so the picture for "no image"
    // is also drawn just once in a row.
    if (drawn && drawn->image == image) return drawn->buffer;
    auto buffer = createDisplayPixelBuffer(image);
    lastDrawn_.store(std::make_shared<const DrawnFrame>(DrawnFrame{std::move(image), buffer}));
    return buffer;
}

void FamilyLiveViewing::execute(const std::shared_ptr<CameraStrategy>& context) {
    // One frame request is out at a time: the flag taken here comes back with the answer.
    if (!needsRequestGetLiveViewImage_.take()) return;
    auto delegate = ptpDelegate();
    if (!delegate) return;
    delegate->ptpRequest(family_.frameRequestCommand(),
                         onAnswer([weak = weakSelf<FamilyLiveViewing>(), context](const PTPAnswer& answer) {
                             auto self = weak.lock();
                             // With the state gone there is no image to update and no flag to set
                             // back, so the answer is dropped.
                             if (!self) return;
                             if (answer.hasCode(PTPResponseCode::PTPResponseCodeNotLiveView)) {
                                 // The last image stays on screen while the camera is asked why.
                                 self->handleNotLiveView(context);
                             } else if (auto image = self->family_.frameImage(answer); image && answer.isOK()) {
                                 self->jpegImage_.store(*image);
                                 // The answer may yield an image that is present but null. It is
                                 // stored like any other and shows as black, but there is no size
                                 // to report to the delegate.
                                 if (auto delegate = self->ptpDelegate(); delegate && *image)
                                     delegate->liveFrameArrived(PixelSize{(*image)->width(), (*image)->height()});
                             } else {
                                 // Dropping the old image keeps a stale frame from passing for a
                                 // live one after a failed request.
                                 self->jpegImage_.store(nullptr);
                             }
                             // This runs after all three branches, so after a not-live-view answer
                             // the next tick may request a frame while the prohibition question is
                             // still out.
                             self->needsRequestGetLiveViewImage_.setBack();
                         }));
}

void FamilyLiveViewing::handleNotLiveView(const std::shared_ptr<CameraStrategy>& context) {
    auto delegate = ptpDelegate();
    if (!delegate) return;
    const LiveViewFamily& family = family_;
    delegate->ptpRequest(std::make_shared<CheckLiveViewProhibitionCondition>(),
                         onAnswer([weak = weakSelf<FamilyLiveViewing>(), context, &family](const PTPAnswer& answer) {
                             auto condition = answer.find<LiveViewProhibitionCondition>();
                             // Example: an OK answer without a condition, or a reported
                             // prohibition in an answer that is not OK, counts as not prohibited
                             // and gives the live-view-paused screen.
                             const bool prohibited =
                                 condition && !condition->isNoProhibitionCondition() && answer.isOK();
                             context->setState(family.makeStartLiveViewReady(
                                 prohibited ? WaitingScreen::defaultScreen : WaitingScreen::liveViewPaused));
                             if (auto self = weak.lock()) self->needsRequestGetLiveViewImage_.setBack();
                         }));
}

void FamilyLiveViewing::suspend(const std::shared_ptr<CameraStrategy>& context, Completion completion) {
    endLiveView(context, std::move(completion));
}

// Whether the caller hears back when the delegate is gone depends on the family: if
// suspensionWithoutDelegateCompletes() is false, the completion is not called.
void FamilyLiveViewing::completeWithoutDelegate(const Completion& completion) const {
    if (family_.suspensionWithoutDelegateCompletes() && completion) completion();
}

void FamilyLiveViewing::endLiveView(const std::shared_ptr<CameraStrategy>& context, Completion completion) {
    auto delegate = ptpDelegate();
    if (!delegate) {
        completeWithoutDelegate(completion);
        return;
    }
    // The rest of the suspension talks to the camera through the delegate
    // taken here (the strategy), not through this state: a frame or
    // prohibition answer may replace this state while EndLiveView is
    // outstanding, and the suspension must still switch application mode
    // off and complete, or the session would never be closed.
    const LiveViewFamily& family = family_;
    delegate->ptpRequest(
        std::make_shared<EndLiveView>(),
        onAnswer([delegate, context, &family, completion = std::move(completion)](const PTPAnswer& answer) {
            // When EndLiveView is refused, the chain stops here: application mode is not switched
            // off and the state stays as it is, but the caller still gets its completion.
            if (!answer.isOK()) {
                if (completion) completion();
                return;
            }
            switchApplicationModeOff(*delegate, context, family, completion);
        }));
}

// Static, so that it can run after the viewing state is gone; all it needs comes in as arguments.
void FamilyLiveViewing::switchApplicationModeOff(PTPRequestDelegate& delegate,
                                                 const std::shared_ptr<CameraStrategy>& context,
                                                 const LiveViewFamily& family, Completion completion) {
    delegate.ptpRequest(family.applicationModeCommand(false),
                        onAnswer([context, &family, completion = std::move(completion)](const PTPAnswer& answer) {
                            // A family that does not examine this answer moves on whatever the
                            // camera says; one that does keeps its current state after a refusal.
                            // The state changes before the completion runs, so the completion
                            // already finds the new one.
                            if (answer.isOK() || !family.examinesApplicationModeOffAnswer) {
                                context->setState(family.makeStartLiveViewReady(WaitingScreen::defaultScreen));
                            }
                            if (completion) completion();
                        }));
}

} // namespace lumeport
