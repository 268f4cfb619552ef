#pragma once

#include "camera/live_view_state.h"
#include "camera/ptp_answer.h"
#include "display/decoded_image.h"
#include "ptp/ptp_command.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace lumeport {

// How application mode is switched: by writing its device property or
// through the vendor operation.
enum class ApplicationModeCommand { setDeviceProperty, changeOperation };
enum class LiveImageSize { vga, xga };
// StartLiveView, or StartLiveViewWithSetCompressionFINE, which also asks for
// fine compression.
enum class StartCommand { plain, withFineCompression };
// GetLiveViewImage (dataset LiveViewImage) or GetLiveViewImageEx (LiveViewImageEx).
enum class FrameCommand { plain, extended };

// The setup steps, in the order they are sent.
enum class SetupStep { applicationModeOn, liveImageSize, imageCompression };

// What one family of state machines sends and examines, and how it builds
// its own states for the transitions. Families of one shape differ only in
// these values; the states of every family read them from here.
struct LiveViewFamily {
    ApplicationModeCommand applicationMode;
    LiveImageSize liveImageSize;
    // Setup step 3: SetLiveViewImageCompressionFineQuality. Families without it
    // set up in two steps.
    bool setsImageCompressionInSetup;
    // Whether the camera's answers to the setup commands decide how setup
    // goes on; without, every answered step counts as accepted.
    bool examinesSetupAnswers;
    StartCommand startCommand;
    FrameCommand frameCommand;
    // Whether leaving live view waits for the application-mode-off answer to
    // be OK before going back to the start state.
    bool examinesApplicationModeOffAnswer;
    // Whether a suspension that cannot reach the camera (no delegate) still
    // calls its completion.
    bool suspensionWithoutDelegateCompletes;

    std::shared_ptr<LiveViewState> (*makeCheckRemoteLiveViewStatus)();
    std::shared_ptr<LiveViewState> (*makeStartLiveViewReady)();
    // isShowDefaultScreen false shows black while waiting (after a recovery).
    std::shared_ptr<LiveViewState> (*makeDeviceReady)(bool isShowDefaultScreen);
    std::shared_ptr<LiveViewState> (*makeLiveViewing)();
    // Only families with a recovery path have one.
    std::shared_ptr<LiveViewState> (*makeRecovery)();

    std::size_t setupStepCount() const { return setsImageCompressionInSetup ? 3 : 2; }
    SetupStep setupStep(std::size_t index) const { return static_cast<SetupStep>(index); }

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
