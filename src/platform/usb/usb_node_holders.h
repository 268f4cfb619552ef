#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace lumeport {

// A process that has a device node open.
struct UsbNodeHolder {
    pid_t pid = 0;
    std::string program;
};

// The other processes that have the device node open, found through the
// file descriptors in /proc (only those this user may read).
std::vector<UsbNodeHolder> usbNodeHolders(const std::string& deviceNode);
// "pid 1234 (photo-import)", joined by ", "; empty when none is readable.
std::string usbNodeHoldersText(const std::vector<UsbNodeHolder>& holders);

} // namespace lumeport
