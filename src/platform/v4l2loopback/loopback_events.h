#pragma once

#include <linux/videodev2.h>

#include <cstdint>

namespace lumeport {

// The event v4l2loopback 0.13 and later sends a subscribed writer each
// time the number of its readers changes; the event data starts with that
// number as a u32. Its value is the one the driver's own header defines.
// 0.12 refuses the subscription.
inline constexpr std::uint32_t kLoopbackClientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;

} // namespace lumeport
