/*
 * Works out the module's state from the strongest evidence down: a device with the card name, then
 * the module's sysfs folder, and only when both are absent a search of the kernel's module tree.
 * The version is read whenever the module is loaded, so a report can carry it with or without a
 * device.
 */
#include "platform/v4l2loopback/loopback_module_state.h"

#include "platform/v4l2loopback/loopback_device_lookup.h"

#include <sys/utsname.h>

#include <fstream>

namespace lumeport {

namespace {

constexpr std::string_view kModuleName = "v4l2loopback";

std::filesystem::path runningKernelModules() {
    struct utsname names {};
    // An empty path stands for a failed uname(); the caller then skips the search and reports
    // NotInstalled.
    if (::uname(&names) != 0) return {};
    return std::filesystem::path("/lib/modules") / names.release;
}

// Whether the module folder holds the module, compressed or not
// (v4l2loopback.ko, .ko.xz, .ko.zst, .ko.gz), wherever DKMS or the
// distribution put it.
bool moduleFileIn(const std::filesystem::path& folder) {
    std::error_code error;
    const std::string prefix = std::string(kModuleName) + ".ko";
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    // Stepping with increment(error) ends the search on a failure instead of throwing. A folder
    // that does not exist sets error in the constructor, so the loop body does not run.
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The name must end after ".ko" or go on with a dot: "v4l2loopback.ko.zst" matches,
        // "v4l2loopback.kox" does not.
        if (name.compare(0, prefix.size(), prefix) == 0 && (name.size() == prefix.size() || name[prefix.size()] == '.'))
            return true;
    }
    return false;
}

} // namespace

LoopbackModuleReport loopbackModuleState(std::string_view cardName, const LoopbackSystemPaths& paths) {
    LoopbackModuleReport report;
    const std::filesystem::path loaded = paths.sysRoot / "module" / kModuleName;
    std::error_code error;
    const bool isLoaded = std::filesystem::is_directory(loaded, error);
    if (isLoaded) {
        std::ifstream file(loaded / "version");
        std::string version;
        if (std::getline(file, version) && !version.empty()) report.loadedVersion = version;
    }
    // The assignment stores the lookup's result in the report and tests it at once, so device
    // stays empty in the other states.
    if ((report.device = findLoopbackDevice(cardName, paths.sysRoot, paths.devRoot))) {
        report.state = LoopbackModuleState::DevicePresent;
    } else if (isLoaded) {
        report.state = LoopbackModuleState::LoadedWithoutDevice;
    } else {
        const std::filesystem::path modules =
            paths.kernelModules.empty() ? runningKernelModules() : paths.kernelModules;
        report.state = !modules.empty() && moduleFileIn(modules) ? LoopbackModuleState::InstalledNotLoaded
                                                                 : LoopbackModuleState::NotInstalled;
    }
    return report;
}

std::string_view loopbackModuleStateName(LoopbackModuleState state) {
    switch (state) {
        case LoopbackModuleState::NotInstalled: return "not installed";
        case LoopbackModuleState::InstalledNotLoaded: return "installed, not loaded";
        case LoopbackModuleState::LoadedWithoutDevice: return "loaded without the device";
        case LoopbackModuleState::DevicePresent: return "device present";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "unknown";
}

} // namespace lumeport
