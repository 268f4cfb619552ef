#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace lumeport {

// The status screens the virtual camera can show in place of live frames.
enum class StatusScreen {
    Default, // waiting for a camera: none yet, one of another maker, or one not yet delivering live view
    HighTemperature,
    BatteryLevelLow,
    NoCard,
    CardError,
    ExposureMode,
    KmxVersionWarning,    // mount-adapter firmware version warning
    SutterSuppedBulbTime, // bulb or time shutter speed set
    LensRetracting,
    CpuLensNotMounted,
    MinimumApertureWarning,
    MirrorUp,
    OtherPTPError,    // any other condition that prohibits live view
    OtherAppsRunning, // another application or process holds the camera
    LiveViewPaused,   // the camera left live view by itself and is being started again
    SetupFailed,      // the camera refused to be set up for live view
};

inline constexpr std::size_t kStatusScreenCount = 16;

// File type of every status-screen resource.
inline constexpr std::string_view kStatusScreenResourceType = "jpg";

// Resource name (without the ".jpg") of each screen in the bundle's resources.
std::string_view statusScreenResourceName(StatusScreen screen);

// Every screen, in declaration order.
const std::array<StatusScreen, kStatusScreenCount>& allStatusScreens();

} // namespace lumeport
