/*
 * Maps the listed status screens to fixed English phrases and falls back to the screen's resource
 * name for the rest.
 */
#include "display/status_screen_name.h"

namespace lumeport {

std::string statusScreenName(StatusScreen screen) {
    switch (screen) {
    case StatusScreen::Default: return "default (Connect your camera)";
    case StatusScreen::HighTemperature: return "high temperature";
    case StatusScreen::BatteryLevelLow: return "battery low";
    case StatusScreen::NoCard: return "no card";
    case StatusScreen::CardError: return "card error";
    case StatusScreen::ExposureMode: return "exposure mode";
    case StatusScreen::KmxVersionWarning: return "mount adapter firmware";
    case StatusScreen::SutterSuppedBulbTime: return "bulb or time exposure";
    case StatusScreen::LensRetracting: return "lens retracted";
    case StatusScreen::CpuLensNotMounted: return "no CPU lens";
    case StatusScreen::MinimumApertureWarning: return "minimum aperture";
    case StatusScreen::MirrorUp: return "mirror up";
    case StatusScreen::OtherPTPError: return "camera error";
    case StatusScreen::OtherAppsRunning: return "another application is using the camera";
    case StatusScreen::LiveViewPaused: return "live view paused";
    case StatusScreen::SetupFailed: return "camera setup failed";
    // A value without a phrase here, such as one added to the enum later, leaves the switch and
    // gets its resource name below. Because of this default, the usual compiler warning for an
    // unhandled enumerator (-Wswitch) stays silent, so a new screen needs its case added by hand.
    default: break;
    }
    return std::string(statusScreenResourceName(screen));
}

} // namespace lumeport
