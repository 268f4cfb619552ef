#pragma once

#include "display/display_image_list.h"
#include "display/display_size.h"
#include "display/pixel_buffer.h"
#include "display/status_screen.h"

#include <array>

namespace lumeport {

// For each status screen a pixel buffer of displaySize, built from its image
// the first time it is asked for and the same buffer object on every read
// after that; plus a plain black buffer. A screen whose image is absent
// gets an opaque black buffer, built once.
//
// A value type: reading an accessor fills the cache of this copy, so the
// holder keeps the list it read from. Two lists never share buffers. Not
// synchronised: it follows its holder's threading.
class DisplayPixelBufferList {
public:
    // Stores the size; nothing is loaded or built yet.
    explicit DisplayPixelBufferList(Size displaySize);
    DisplayPixelBufferList(Size displaySize, DisplayImageList imageList);

    Size displaySize() const { return displaySize_; }

    // The buffer of the screen (never nullptr).
    PixelBufferRef pixelBuffer(StatusScreen screen);

    PixelBufferRef defaultPixelBuffer() { return pixelBuffer(StatusScreen::Default); }
    PixelBufferRef blackPixelBuffer();
    PixelBufferRef highTemperaturePixelBuffer() { return pixelBuffer(StatusScreen::HighTemperature); }
    PixelBufferRef batteryLevelLowPixelBuffer() { return pixelBuffer(StatusScreen::BatteryLevelLow); }
    PixelBufferRef noCardPixelBuffer() { return pixelBuffer(StatusScreen::NoCard); }
    PixelBufferRef cardErrorPixelBuffer() { return pixelBuffer(StatusScreen::CardError); }
    PixelBufferRef exposureModePixelBuffer() { return pixelBuffer(StatusScreen::ExposureMode); }
    PixelBufferRef kmxVersionWarningPixelBuffer() { return pixelBuffer(StatusScreen::KmxVersionWarning); }
    PixelBufferRef sutterSuppedBulbTimePixelBuffer() { return pixelBuffer(StatusScreen::SutterSuppedBulbTime); }
    PixelBufferRef lensRetractingPixelBuffer() { return pixelBuffer(StatusScreen::LensRetracting); }
    PixelBufferRef cpuLensNotMountedPixelBuffer() { return pixelBuffer(StatusScreen::CpuLensNotMounted); }
    PixelBufferRef minimumApertureWarningPixelBuffer() { return pixelBuffer(StatusScreen::MinimumApertureWarning); }
    PixelBufferRef mirrorUpPixelBuffer() { return pixelBuffer(StatusScreen::MirrorUp); }
    PixelBufferRef otherPTPErrorPixelBuffer() { return pixelBuffer(StatusScreen::OtherPTPError); }
    PixelBufferRef otherAppsRunningPixelBuffer() { return pixelBuffer(StatusScreen::OtherAppsRunning); }
    PixelBufferRef liveViewPausedPixelBuffer() { return pixelBuffer(StatusScreen::LiveViewPaused); }
    PixelBufferRef setupFailedPixelBuffer() { return pixelBuffer(StatusScreen::SetupFailed); }

private:
    Size displaySize_;
    DisplayImageList imageList_;
    std::array<PixelBufferRef, kStatusScreenCount> buffers_;
    PixelBufferRef blackBuffer_;
};

} // namespace lumeport
