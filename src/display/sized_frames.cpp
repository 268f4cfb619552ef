/*
 * Serves the current frame at requested sizes, keeping one entry per size. Each entry remembers
 * the frame number it was filled for, and raising the counter makes all entries stale without
 * freeing their pixels.
 */
#include "display/sized_frames.h"

#include "display/frame_scaling.h"

#include <algorithm>

namespace lumeport {

SizedFrames::SizedFrames(std::shared_ptr<ScreenArtwork> screens, PictureFit fit)
    : screens_(std::move(screens)), fit_(fit) {}

void SizedFrames::setPictureFit(PictureFit fit) {
    fit_ = fit;
    ++frameNumber_; // what was scaled for the current frame is placed differently now
}

void SizedFrames::setFrame(const ArgbFrame& native) {
    native_ = native;
    ++frameNumber_;
}

ArgbFrame SizedFrames::at(FrameSize size) {
    // Without native pixels there is nothing to scale, so the empty frame goes back as it is.
    if (size == FrameSize{native_.width, native_.height} || !native_.pixels) return native_;
    auto sized = std::find_if(sized_.begin(), sized_.end(), [size](const Sized& known) { return known.size == size; });
    if (sized == sized_.end()) {
        // Number 0 marks the entry as unfilled: setFrame has already raised the counter to at
        // least 1 once pixels exist.
        sized_.push_back(Sized{size, {}, 0, {}});
        sized = std::prev(sized_.end());
    }
    if (sized->frameNumber == frameNumber_) return sized->frame;
    sized->frameNumber = frameNumber_;
    if (screens_) {
        if (const auto screen = screens_->screenAt(native_, size)) {
            sized->frame = *screen;
            return sized->frame;
        }
    }
    const std::size_t stride = std::size_t{size.width} * 4;
    sized->pixels.resize(stride * size.height);
    scaleArgbFrame(native_, ArgbDestination{sized->pixels.data(), stride, size.width, size.height}, fit_);
    sized->frame = ArgbFrame{sized->pixels.data(), stride, size.width, size.height};
    ++scaledFrames_;
    return sized->frame;
}

} // namespace lumeport
