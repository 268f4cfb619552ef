#include "extension/frame_pacer.h"

#include "common/lp_const.h"

#include <algorithm>

namespace lumeport {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// How early a picture may come and still take its slot: the camera's
// pictures are stamped when they arrive, a few milliseconds off their
// cadence; a quarter of the slot, and never a whole camera frame.
constexpr std::int64_t kMostEarlyNanos = 8'000'000;

} // namespace

void FramePacer::setRate(std::uint32_t framesPerSecond) {
    framesPerSecond_ = framesPerSecond;
    const bool paced = framesPerSecond > 0 && framesPerSecond < static_cast<std::uint32_t>(kFramesPerSecond);
    period_ = paced ? kNanosPerSecond / framesPerSecond : 0;
    early_ = std::min(period_ / 4, kMostEarlyNanos);
    started_ = false;
}

bool FramePacer::admit(std::int64_t presentationTimeNanos) {
    if (!due(presentationTimeNanos)) return false;
    sent(presentationTimeNanos);
    return true;
}

bool FramePacer::due(std::int64_t presentationTimeNanos) const {
    return period_ == 0 || !started_ || presentationTimeNanos >= nextDue_ - early_;
}

void FramePacer::sent(std::int64_t presentationTimeNanos) {
    if (period_ == 0) return;
    // The slots follow each other a period apart, so the rate holds over
    // time whichever picture fills a slot; after a pause (no picture for
    // more than a slot) they start again from this picture.
    if (!started_ || presentationTimeNanos > nextDue_ + period_) {
        nextDue_ = presentationTimeNanos + period_;
    } else {
        nextDue_ += period_;
    }
    started_ = true;
}

} // namespace lumeport
