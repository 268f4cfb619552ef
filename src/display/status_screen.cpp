/*
 * Maps each status screen to the base name of its picture and lists the screens for callers that
 * go through them all. The names are string literals and the list is a static constant, so what is
 * returned stays valid for the whole run. A new screen needs an enumerator, a case, a list entry
 * and a higher count.
 */
#include "display/status_screen.h"

namespace lumeport {

std::string_view statusScreenResourceName(StatusScreen screen) {
    switch (screen) {
        case StatusScreen::Default: return "Lumeport_Screen_v1.2.0";
        case StatusScreen::HighTemperature: return "Lumeport_Error_TempRise";
        case StatusScreen::BatteryLevelLow: return "Lumeport_Error_Battery";
        case StatusScreen::NoCard: return "Lumeport_Error_NoCard";
        case StatusScreen::CardError: return "Lumeport_Error_CardError";
        case StatusScreen::ExposureMode: return "Lumeport_Error_ExpMode";
        case StatusScreen::KmxVersionWarning: return "Lumeport_Error_MountAdapterFWVer";
        case StatusScreen::SutterSuppedBulbTime: return "Lumeport_Error_Bulb";
        case StatusScreen::LensRetracting: return "Lumeport_Error_Retractable";
        case StatusScreen::CpuLensNotMounted: return "Lumeport_Error_NonCPU";
        case StatusScreen::MinimumApertureWarning: return "Lumeport_Error_FEE";
        case StatusScreen::MirrorUp: return "Lumeport_Error_Mirrorup";
        case StatusScreen::OtherPTPError: return "Lumeport_Error_General";
        case StatusScreen::OtherAppsRunning: return "Lumeport_Error_OtherApps";
        case StatusScreen::LiveViewPaused: return "Lumeport_Status_LiveViewPaused";
        case StatusScreen::SetupFailed: return "Lumeport_Error_Setup";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; it gets the same
    // picture as OtherPTPError.
    return "Lumeport_Error_General";
}

const std::array<StatusScreen, kStatusScreenCount>& allStatusScreens() {
    // Too many entries do not compile, but too few do: the unfilled places become value 0, which
    // is Default.
    static constexpr std::array<StatusScreen, kStatusScreenCount> kScreens = {
        StatusScreen::Default,
        StatusScreen::HighTemperature,
        StatusScreen::BatteryLevelLow,
        StatusScreen::NoCard,
        StatusScreen::CardError,
        StatusScreen::ExposureMode,
        StatusScreen::KmxVersionWarning,
        StatusScreen::SutterSuppedBulbTime,
        StatusScreen::LensRetracting,
        StatusScreen::CpuLensNotMounted,
        StatusScreen::MinimumApertureWarning,
        StatusScreen::MirrorUp,
        StatusScreen::OtherPTPError,
        StatusScreen::OtherAppsRunning,
        StatusScreen::LiveViewPaused,
        StatusScreen::SetupFailed,
    };
    return kScreens;
}

} // namespace lumeport
