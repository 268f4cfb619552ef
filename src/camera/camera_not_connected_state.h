#pragma once

#include "camera/live_view_state_base.h"

#include <functional>
#include <optional>
#include <string>

namespace lumeport {

// Who keeps the camera from this application, when something does: another
// camera application of the maker, or another process holding the device.
// Absent while nothing outside this application is in the way.
using CameraHoldReport = std::function<std::optional<std::string>()>;

// The state of a strategy without an identified camera: never talks to a
// camera. Shows the default screen, or the other-application screen while
// the hold report names someone holding the camera.
class CameraNotConnectedState final : public LiveViewStateBase {
public:
    static constexpr std::string_view className = "CameraNotConnectedState";

    explicit CameraNotConnectedState(CameraHoldReport heldBy = {})
        : LiveViewStateBase(className), heldBy_(std::move(heldBy)) {}

    void setup(const std::shared_ptr<CameraStrategy>&) override {}
    void suspend(const std::shared_ptr<CameraStrategy>&, Completion completion) override {
        if (completion) completion();
    }
    void execute(const std::shared_ptr<CameraStrategy>&) override {}
    PixelBufferRef pixelBuffer() override { return pixelBufferOf(shownPicture()); }
    ShownPicture shownPicture() const override {
        if (heldBy_ && heldBy_()) {
            return ShownPicture::status(StatusScreen::OtherAppsRunning,
                                        "another application or process holds the camera");
        }
        return ShownPicture::status(StatusScreen::Default, "no camera of the maker is in use");
    }

private:
    const CameraHoldReport heldBy_;
};

} // namespace lumeport
