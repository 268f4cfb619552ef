/*
 * Polls the camera with one DeviceReady request at a time and moves the strategy on to live
 * viewing when the answer is OK.
 */
#include "camera/family_device_ready.h"

#include "camera/camera_strategy.h"
#include "ptp/ptp_commands.h"

namespace lumeport {

ShownPicture FamilyDeviceReady::shownPicture() const {
    switch (waitingScreen_) {
        case WaitingScreen::black: return ShownPicture::black("waiting for the camera to be ready after a recovery");
        case WaitingScreen::liveViewPaused:
            return ShownPicture::status(StatusScreen::LiveViewPaused, "live view is being started again");
        case WaitingScreen::defaultScreen: break;
    }
    return ShownPicture::status(StatusScreen::Default, "waiting for the camera to be ready");
}

void FamilyDeviceReady::execute(const std::shared_ptr<CameraStrategy>& context) {
    // The taken flag keeps further ticks from sending a second request until the answer sets it
    // back; if the delegate is gone, it stays taken.
    if (!needsRequestDeviceReady_.take()) return;
    auto delegate = ptpDelegate();
    if (!delegate) return;
    const LiveViewFamily& family = family_;
    delegate->ptpRequest(std::make_shared<DeviceReady>(),
                         onAnswer([weak = weakSelf<FamilyDeviceReady>(), context, &family](const PTPAnswer& answer) {
                             // Any other answer leaves the machine in this state, and the next
                             // tick asks again.
                             if (answer.isOK()) context->setState(family.makeLiveViewing());
                             if (auto self = weak.lock()) self->needsRequestDeviceReady_.setBack();
                         }));
}

} // namespace lumeport
