#pragma once

// How far the machine is from having the loopback device the virtual
// camera writes, so that the application can tell the user the next step
// (install the module, load it, load it with the device's card name).
// Read from sysfs and the kernel's module folder, without running anything.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumeport {

enum class LoopbackModuleState {
    NotInstalled,        // no v4l2loopback module for the running kernel, and none loaded
    InstalledNotLoaded,  // the module file is there, the module is not loaded
    LoadedWithoutDevice, // loaded, but no video device carries the card name
    DevicePresent,       // the device with the card name exists
};

struct LoopbackModuleReport {
    LoopbackModuleState state = LoopbackModuleState::NotInstalled;
    // The loaded module's version ("0.12.7"), when it is loaded and says.
    std::optional<std::string> loadedVersion;
    // The device node, when state is DevicePresent.
    std::optional<std::filesystem::path> device;
};

// Where the report looks; the defaults are the running system's.
struct LoopbackSystemPaths {
    std::filesystem::path sysRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
    // The running kernel's module folder; empty means
    // /lib/modules/<release of the running kernel>.
    std::filesystem::path kernelModules;
};

LoopbackModuleReport loopbackModuleState(std::string_view cardName, const LoopbackSystemPaths& paths = {});

// "not installed", "installed, not loaded", ...: for logs.
std::string_view loopbackModuleStateName(LoopbackModuleState state);

} // namespace lumeport
