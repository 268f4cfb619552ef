#pragma once

#include "app/v4l2_device_setup.h"

#include <functional>

namespace lumeport {

// What the machine lacks for the V4L2 camera device, read from the running
// system: the v4l2loopback module and its devices (sysfs and the kernel's
// module folder), the kernel release and the firmware's Secure Boot flag.
// The returned function looks again at most every ten seconds (the module
// folder is a few thousand files); any thread.
std::function<V4l2DeviceCheck()> makeV4l2DeviceCheck();

} // namespace lumeport
