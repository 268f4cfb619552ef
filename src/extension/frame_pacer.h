#pragma once

// Paces one output of the camera at the rate its readers negotiated: of
// the camera's pictures, it lets through an even selection at that rate (a
// 30 frames a second reader gets every second picture of a 60 frames a
// second camera; at 25 they alternate two and three pictures apart). The
// pictures themselves are not retimed: each goes out when it comes.

#include <cstdint>

namespace lumeport {

class FramePacer {
public:
    // Frames a second the readers take; 0, or the camera's own rate or
    // more, lets every frame through.
    void setRate(std::uint32_t framesPerSecond);
    std::uint32_t rate() const { return framesPerSecond_; }

    // Whether the frame presented at presentationTimeNanos goes out: due()
    // and, when it is, sent().
    bool admit(std::int64_t presentationTimeNanos);
    // Whether the frame presented then is due, and its slot taken once it
    // went out. A due frame that could not go out (no free buffer) leaves
    // the slot to the next picture.
    bool due(std::int64_t presentationTimeNanos) const;
    void sent(std::int64_t presentationTimeNanos);

private:
    std::uint32_t framesPerSecond_ = 0;
    std::int64_t period_ = 0;
    std::int64_t early_ = 0;
    std::int64_t nextDue_ = 0;
    bool started_ = false;
};

} // namespace lumeport
