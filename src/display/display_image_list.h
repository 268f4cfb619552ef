#pragma once

#include "display/decoded_image.h"
#include "display/status_screen.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumeport {

class Bundle;

// Loads the resource name.type and decodes it; nullptr when it is missing or
// does not decode (an error is logged either way).
std::shared_ptr<const DecodedImage> loadBundleImage(const Bundle& bundle, const std::string& name,
                                                    const std::string& type);

// The status-screen images, each loaded the first time it is asked for and
// kept from then on. A screen whose resource is missing or undecodable is
// remembered as absent and never loaded again.
//
// A value type: reading an accessor fills the cache of this copy, so the
// holder keeps the list it read from. Copies share the decoded images,
// which never change. Not synchronised: it follows its holder's threading.
class DisplayImageList {
public:
    // Returns the decoded image of resource name.type, nullptr when absent.
    using Loader = std::function<std::shared_ptr<const DecodedImage>(const std::string& name, const std::string& type)>;

    // Loads from the resources of Bundle::current().
    DisplayImageList();
    // Loads through loader (tests count and script the loads).
    explicit DisplayImageList(Loader loader);

    // The image of the screen; nullptr when its resource is absent.
    std::shared_ptr<const DecodedImage> image(StatusScreen screen);

    std::shared_ptr<const DecodedImage> defaultImage() { return image(StatusScreen::Default); }
    std::shared_ptr<const DecodedImage> highTemperatureImage() { return image(StatusScreen::HighTemperature); }
    std::shared_ptr<const DecodedImage> batteryLevelLowImage() { return image(StatusScreen::BatteryLevelLow); }
    std::shared_ptr<const DecodedImage> noCardImage() { return image(StatusScreen::NoCard); }
    std::shared_ptr<const DecodedImage> cardErrorImage() { return image(StatusScreen::CardError); }
    std::shared_ptr<const DecodedImage> exposureModeImage() { return image(StatusScreen::ExposureMode); }
    std::shared_ptr<const DecodedImage> kmxVersionWarningImage() { return image(StatusScreen::KmxVersionWarning); }
    std::shared_ptr<const DecodedImage> sutterSuppedBulbTimeImage() {
        return image(StatusScreen::SutterSuppedBulbTime);
    }
    std::shared_ptr<const DecodedImage> lensRetractingImage() { return image(StatusScreen::LensRetracting); }
    std::shared_ptr<const DecodedImage> cpuLensNotMountedImage() { return image(StatusScreen::CpuLensNotMounted); }
    std::shared_ptr<const DecodedImage> minimumApertureWarningImage() {
        return image(StatusScreen::MinimumApertureWarning);
    }
    std::shared_ptr<const DecodedImage> mirrorUpImage() { return image(StatusScreen::MirrorUp); }
    std::shared_ptr<const DecodedImage> otherPTPErrorImage() { return image(StatusScreen::OtherPTPError); }
    std::shared_ptr<const DecodedImage> otherAppsRunningImage() { return image(StatusScreen::OtherAppsRunning); }
    std::shared_ptr<const DecodedImage> liveViewPausedImage() { return image(StatusScreen::LiveViewPaused); }
    std::shared_ptr<const DecodedImage> setupFailedImage() { return image(StatusScreen::SetupFailed); }

private:
    Loader loader_;
    // nullopt: not loaded yet; nullptr: loaded but absent.
    std::array<std::optional<std::shared_ptr<const DecodedImage>>, kStatusScreenCount> images_;
};

} // namespace lumeport
