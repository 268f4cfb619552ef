#pragma once

#include "camera/family_live_viewing.h"

namespace lumeport {

// Frame fetching of the flagship reflex cameras. When the camera leaves live
// view it is asked for the prohibition condition and, when nothing prohibits
// live view, for the remote-live-view status: with remote live view off the
// machine waits in its recovery state for the camera's own live view to come
// back. A reported prohibition, or a check that failed, sends it back to
// starting live view.
class FlagshipLiveViewing : public FamilyLiveViewing {
protected:
    using FamilyLiveViewing::FamilyLiveViewing;

    void handleNotLiveView(const std::shared_ptr<CameraStrategy>& context) override {
        checkLiveViewConditionAndStatus(context);
    }

private:
    void checkLiveViewConditionAndStatus(const std::shared_ptr<CameraStrategy>& context);
    void checkRemoteLiveViewStatus(const std::shared_ptr<CameraStrategy>& context);
};

} // namespace lumeport
