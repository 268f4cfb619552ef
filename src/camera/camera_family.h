#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace lumeport {

// The state machines this application drives; every camera model uses one
// of them (the model table in corvane_camera_model.cpp says which).
enum class CameraFamily {
    yMount1stGen,
    yMount2ndGen,
    u8,
    u720,
    u940,
    u410,
    u6600,
    u3300,
    rMountDefault,
};

inline constexpr std::size_t kCameraFamilyCount = 9;

// The three ways a family's machine is built. Families of one shape have the
// same states and transitions and differ only in what they send (the
// settings below).
enum class FamilyShape {
    // Five states; a camera that leaves live view without a prohibition is
    // started again, showing the live-view-paused screen meanwhile. A
    // suspension that cannot reach the camera still completes.
    mirrorless,
    // Six states: a camera that drops out of remote live view by itself waits
    // in a recovery state (showing black) until its own live view is back.
    flagshipReflex,
    // Five states, as the mirrorless shape, but a suspension that cannot
    // reach the camera never completes.
    standardReflex,
};

// How application mode is switched: by writing its device property or
// through the vendor operation.
enum class ApplicationModeCommand {
    setDeviceProperty,
    changeOperation
};
enum class LiveImageSize {
    vga,
    xga
};
// Setup step 3, when the family has one: fine-quality compression, and for
// some families fine-size compression when the camera does not know fine
// quality.
enum class SetupCompression {
    none,
    fineQuality,
    fineQualityElseFineSize
};
// StartLiveView, or StartLiveViewWithSetCompressionFINE, which also asks for
// fine compression.
enum class StartCommand {
    startLiveView,
    startWithFineCompression
};
// GetLiveViewImage (dataset LiveViewImage) or GetLiveViewImageEx (LiveViewImageEx).
enum class FrameCommand {
    liveViewImage,
    liveViewImageEx
};

// One row of the family table: everything in which the families differ.
struct LiveViewFamilySettings {
    CameraFamily family;
    // The prefix of the family's state and strategy class names ("U940" for
    // U940SetupState ... U940Strategy).
    std::string_view prefix;
    FamilyShape shape;
    ApplicationModeCommand applicationMode;
    LiveImageSize liveImageSize;
    SetupCompression setupCompression;
    // Whether the camera's answers to the setup commands decide how setup
    // goes on; without, every answered step counts as accepted.
    bool examinesSetupAnswers;
    StartCommand startCommand;
    FrameCommand frameCommand;
    // Whether leaving live view waits for the application-mode-off answer to
    // be OK before going back to the start state.
    bool examinesApplicationModeOffAnswer;
};

namespace family_table {
using enum CameraFamily;
using enum FamilyShape;
using enum ApplicationModeCommand;
using enum LiveImageSize;
using enum SetupCompression;
using enum StartCommand;
using enum FrameCommand;

// In CameraFamily order. The default reflex family is for cameras this
// application does not know: it cannot tell which settings such a camera
// accepts, so it goes on whatever the camera answers.
inline constexpr std::array<LiveViewFamilySettings, kCameraFamilyCount> kFamilies{{
    // family, class-name prefix, shape, application mode, live image size,
    // setup compression, setup answers examined, start command, frame command,
    // application-mode-off answer examined
    {yMount1stGen, "YMount1stGen", mirrorless, setDeviceProperty, xga, fineQualityElseFineSize, true, startLiveView,
     liveViewImageEx, true},
    {yMount2ndGen, "YMount2ndGen", mirrorless, changeOperation, xga, fineQuality, true, startLiveView, liveViewImageEx,
     true},
    {u8, "U8", flagshipReflex, changeOperation, xga, fineQuality, true, startLiveView, liveViewImageEx, true},
    {u720, "U720", flagshipReflex, changeOperation, xga, fineQuality, true, startLiveView, liveViewImageEx, true},
    {u940, "U940", standardReflex, setDeviceProperty, xga, none, true, startWithFineCompression, liveViewImage, true},
    {u410, "U410", standardReflex, setDeviceProperty, xga, none, true, startLiveView, liveViewImage, true},
    {u6600, "U6600", standardReflex, setDeviceProperty, xga, none, true, startWithFineCompression, liveViewImage, true},
    {u3300, "U3300", standardReflex, setDeviceProperty, vga, none, true, startLiveView, liveViewImage, true},
    {rMountDefault, "RMountDefault", standardReflex, setDeviceProperty, xga, none, false, startLiveView, liveViewImage,
     false},
}};
} // namespace family_table

// The settings of a family.
constexpr const LiveViewFamilySettings& liveViewFamilySettings(CameraFamily family) {
    return family_table::kFamilies[static_cast<std::size_t>(family)];
}

// Each row sits at its family's index, so the lookup above is a plain index.
constexpr bool familyTableIsInOrder() {
    for (std::size_t i = 0; i < kCameraFamilyCount; ++i) {
        if (static_cast<std::size_t>(family_table::kFamilies[i].family) != i) return false;
    }
    return true;
}
static_assert(familyTableIsInOrder(), "the family table must list the families in CameraFamily order");

} // namespace lumeport
