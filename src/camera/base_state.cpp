/*
 * Chooses the status screen for a set of prohibition conditions and hands out the matching pixel
 * buffers. The choice is a walk down an ordered rule table; the buffers come from a list built on
 * first use under listMutex_. Display buffers for camera images bypass that list and are created
 * anew on each call.
 */
#include "camera/base_state.h"

namespace lumeport {

namespace {

using Options = LiveViewProhibitionConditionOptions;

// One row of the precedence table. The row's place decides, not the number of matching conditions:
// BatteryLebelLow together with CardError shows the battery screen, as its row comes first.
struct ProhibitionRule {
    Options conditions; // any one of them selects the screen
    StatusScreen screen;
};

// In order of precedence.
const ProhibitionRule kProhibitionRules[] = {
    {Options::HighTemperature, StatusScreen::HighTemperature},
    {Options::BatteryLebelLow, StatusScreen::BatteryLevelLow},
    {Options::CardNotInserted, StatusScreen::NoCard},
    {Options::CardUnformatted | Options::CardError | Options::CardProtected, StatusScreen::CardError},
    {Options::ExposureModeOtherThenPASM | Options::ExposureModeEffectMode, StatusScreen::ExposureMode},
    {Options::KMXVersionWarning, StatusScreen::KmxVersionWarning},
    {Options::SutterSuppedBulbTimeWarning | Options::BulbError, StatusScreen::SutterSuppedBulbTime},
    {Options::LensRetracting, StatusScreen::LensRetracting},
    {Options::CPULensNotMounted, StatusScreen::CpuLensNotMounted},
    {Options::MinimumApertureWarning, StatusScreen::MinimumApertureWarning},
    {Options::DuringMirrorUp | Options::MirrorMode, StatusScreen::MirrorUp},
};

} // namespace

StatusScreen prohibitionConditionScreen(LiveViewProhibitionConditionOptions options) {
    if (options.isEmpty()) return StatusScreen::Default;
    for (const auto& rule : kProhibitionRules) {
        if (options.intersects(rule.conditions)) return rule.screen;
    }
    // Some condition is set but no row covers it, so a general error shows instead of the default
    // screen, which would hide the refusal.
    return StatusScreen::OtherPTPError;
}

DisplayPixelBufferList& BaseState::pixelBufferList() {
    if (!pixelBufferList_) pixelBufferList_.emplace(displaySize_);
    return *pixelBufferList_;
}

PixelBufferRef BaseState::defaultPixelBuffer() {
    std::lock_guard lock(listMutex_);
    if (!defaultPixelBuffer_) defaultPixelBuffer_ = pixelBufferList().defaultPixelBuffer();
    return defaultPixelBuffer_;
}

PixelBufferRef BaseState::blackPixelBuffer() {
    std::lock_guard lock(listMutex_);
    if (!blackPixelBuffer_) blackPixelBuffer_ = pixelBufferList().blackPixelBuffer();
    return blackPixelBuffer_;
}

PixelBufferRef BaseState::prohibitionConditionPixelBuffer(LiveViewProhibitionConditionOptions options) {
    return statusPixelBuffer(prohibitionConditionScreen(options));
}

PixelBufferRef BaseState::statusPixelBuffer(StatusScreen screen) {
    // This must stay ahead of the lock: defaultPixelBuffer() takes listMutex_ itself, and a
    // std::mutex must not be locked twice by one thread.
    if (screen == StatusScreen::Default) return defaultPixelBuffer();
    std::lock_guard lock(listMutex_);
    return pixelBufferList().pixelBuffer(screen);
}

PixelBufferRef BaseState::createDisplayPixelBuffer(const std::shared_ptr<const DecodedImage>& image) const {
    // No lock is needed, as displaySize_ is const and the buffer list is not touched.
    return PixelBuffer::create(image, displaySize_);
}

} // namespace lumeport
