#pragma once

#include "camera/live_view_state_base.h"

namespace lumeport {

// The state of a strategy without an identified camera: shows the default
// screen and never talks to a camera.
class CameraNotConnectedState final : public LiveViewStateBase {
public:
    static constexpr std::string_view className = "CameraNotConnectedState";

    CameraNotConnectedState() : LiveViewStateBase(className) {}

    void setup(const std::shared_ptr<CameraStrategy>&) override {}
    void suspend(const std::shared_ptr<CameraStrategy>&, Completion completion) override {
        if (completion) completion();
    }
    void execute(const std::shared_ptr<CameraStrategy>&) override {}
    PixelBufferRef pixelBuffer() override { return defaultPixelBuffer(); }
};

} // namespace lumeport
