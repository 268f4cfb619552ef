#pragma once

#include "display/sample_buffer.h"

#include <cstdint>

namespace lumeport {

// A frame duration as a rational number of seconds (1/60 is {1, 60}).
struct FrameDuration {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    friend bool operator==(const FrameDuration&, const FrameDuration&) = default;
};

// One format a stream offers.
struct StreamFormat {
    VideoFormatDescription description;
    FrameDuration minFrameDuration;
    FrameDuration maxFrameDuration;

    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

} // namespace lumeport
