#pragma once

namespace lumeport {

// A size in points of the drawing space: two doubles, as the live-view
// states and the extension pass it. Pixel buffers truncate each dimension
// to a whole number of pixels.
struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

// Every frame the virtual camera shows, live or status screen, has this size.
inline constexpr Size kDisplaySize{1024.0, 768.0};

} // namespace lumeport
