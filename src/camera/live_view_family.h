#pragma once

#include "camera/camera_family.h"
#include "camera/live_view_state.h"
#include "camera/ptp_answer.h"
#include "display/decoded_image.h"
#include "ptp/ptp_command.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace lumeport {

// The setup steps, in the order they are sent.
enum class SetupStep {
    applicationModeOn,
    liveImageSize,
    imageCompression
};

// What the start and device-ready states show while live view is not (yet)
// running: the default screen; black (after a flagship recovery, so the
// picture does not flash the default screen between frames); or the
// live-view-paused screen (while a camera that left live view by itself is
// being started again).
enum class WaitingScreen {
    defaultScreen,
    black,
    liveViewPaused
};

// One family's settings (its row of the family table) and how it builds its
// own states for the transitions. The shared states read everything that
// differs between families from here.
struct LiveViewFamily : LiveViewFamilySettings {
    std::shared_ptr<LiveViewState> (*makeCheckRemoteLiveViewStatus)();
    std::shared_ptr<LiveViewState> (*makeStartLiveViewReady)(WaitingScreen screen);
    std::shared_ptr<LiveViewState> (*makeDeviceReady)(WaitingScreen screen);
    std::shared_ptr<LiveViewState> (*makeLiveViewing)();
    // Only the flagship shape has one.
    std::shared_ptr<LiveViewState> (*makeRecovery)();

    std::size_t setupStepCount() const { return setupCompression == SetupCompression::none ? 2 : 3; }
    SetupStep setupStep(std::size_t index) const { return static_cast<SetupStep>(index); }
    // A suspension that cannot reach the camera (no delegate) still calls
    // its completion.
    bool suspensionWithoutDelegateCompletes() const { return shape == FamilyShape::mirrorless; }

    PTPCommandPtr applicationModeCommand(bool isOn) const;
    PTPCommandPtr liveImageSizeCommand() const;
    PTPCommandPtr startLiveViewCommand() const;
    PTPCommandPtr frameRequestCommand() const;

    // The decoded image of a frame answer: absent when the answer holds no
    // frame dataset of this family's kind; the found dataset's image, which
    // may itself be nullptr, otherwise.
    std::optional<std::shared_ptr<const DecodedImage>> frameImage(const PTPAnswer& answer) const;
};

} // namespace lumeport
