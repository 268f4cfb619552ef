#pragma once

// The V4L2 camera device "Corvane Lumeport" (a v4l2loopback device the
// camera extension writes, for programs that read only /dev/video*): how
// far this machine is from having it, and the user's next step in the
// exact commands of Debian 12. The platform reads the machine; this part
// only words what it found, for the notice at start and for --status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

// The boot-time system unit that adds the device (resources/packaging).
inline constexpr std::string_view kV4l2LoopbackUnit = "corvane-lumeport-v4l2loopback.service";

enum class V4l2DeviceSetup {
    unknown,             // not looked at (a status file of an older version)
    moduleMissing,       // no v4l2loopback module for the running kernel
    moduleNotLoaded,     // the module is installed but not loaded
    loadedWithoutDevice, // loaded, but without a device of our card name
    devicePresent,       // the loopback device with our card name exists
};

struct V4l2DeviceCheck {
    V4l2DeviceSetup setup = V4l2DeviceSetup::unknown;
    // The running kernel's release ("6.1.0-18-amd64"), for the headers package.
    std::string kernelRelease;
    // The loaded module's version ("0.12.7"), empty when unknown.
    std::string moduleVersion;
    // The firmware says Secure Boot is on: a DKMS module loads only once
    // its signing key is enrolled.
    bool secureBoot = false;
};

// "module-missing", "module-not-loaded", ...: the status file's words.
std::string_view v4l2DeviceSetupName(V4l2DeviceSetup setup);
V4l2DeviceSetup v4l2DeviceSetupFromName(std::string_view name);

// The Debian package with the headers DKMS builds the module against:
// linux-headers-<flavour> of a Debian kernel release ("6.1.0-18-cloud-amd64"
// gives linux-headers-cloud-amd64, which follows kernel updates), else
// linux-headers-<release>; linux-headers-amd64 when the release is unknown.
std::string linuxHeadersPackage(std::string_view kernelRelease);

// What is wrong and the commands that put it right, one per line; an
// empty problem when there is nothing to do (the device exists, or the
// setup is unknown).
struct V4l2DeviceAdvice {
    std::string problem;
    std::vector<std::string> steps;
};
V4l2DeviceAdvice v4l2DeviceAdvice(const V4l2DeviceCheck& check);

// The advice as one notice line; empty when there is nothing to do.
std::string v4l2DeviceNotice(const V4l2DeviceCheck& check);

} // namespace lumeport
