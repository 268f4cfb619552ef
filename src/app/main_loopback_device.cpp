/*
 * Collects what the system says about the V4L2 loopback device into one V4l2DeviceCheck and hands
 * out a function that caches it. A call either returns the last result or, once that is ten
 * seconds old, runs the module, kernel and firmware lookups again.
 */
#include "app/main_loopback_device.h"

#include "common/lp_const.h"
#include "platform/v4l2loopback/loopback_module_state.h"

#include <sys/utsname.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumeport {

namespace {

// The UEFI variable SecureBoot: four bytes of attributes, then 1 when on.
bool secureBootIsOn() {
    std::ifstream file("/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c",
                       std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Four attribute bytes and one value byte make five. A file that is missing or unreadable
    // gives an empty string and so counts as off.
    return bytes.size() == 5 && bytes[4] == 1;
}

std::string kernelRelease() {
    struct utsname names {};
    // A failed uname() yields an empty release, not an error.
    return ::uname(&names) == 0 ? std::string(names.release) : std::string();
}

V4l2DeviceSetup setupOf(LoopbackModuleState state) {
    switch (state) {
        case LoopbackModuleState::NotInstalled: return V4l2DeviceSetup::moduleMissing;
        case LoopbackModuleState::InstalledNotLoaded: return V4l2DeviceSetup::moduleNotLoaded;
        case LoopbackModuleState::LoadedWithoutDevice: return V4l2DeviceSetup::loadedWithoutDevice;
        case LoopbackModuleState::DevicePresent: return V4l2DeviceSetup::devicePresent;
    }
    // Reached only by a value outside the listed states.
    return V4l2DeviceSetup::unknown;
}

V4l2DeviceCheck checkNow() {
    const LoopbackModuleReport report = loopbackModuleState(kV4l2CardName);
    V4l2DeviceCheck check;
    check.setup = setupOf(report.state);
    check.kernelRelease = kernelRelease();
    check.moduleVersion = report.loadedVersion.value_or("");
    check.secureBoot = secureBootIsOn();
    return check;
}

} // namespace

std::function<V4l2DeviceCheck()> makeV4l2DeviceCheck() {
    struct Cache {
        std::mutex mutex;
        std::optional<std::chrono::steady_clock::time_point> checked;
        V4l2DeviceCheck check;
    };
    // Shared ownership lets copies of the returned function use one cache; main() gives copies to
    // both the delegate and the status reporter.
    auto cache = std::make_shared<Cache>();
    return [cache] {
        // Held during the lookup as well, so a second caller waits and then gets the fresh result
        // instead of starting its own scan.
        std::lock_guard lock(cache->mutex);
        const auto now = std::chrono::steady_clock::now();
        // After a check at 100 s, a call at 109 s gets the stored result and one at 110 s looks
        // again.
        if (!cache->checked || now - *cache->checked >= std::chrono::seconds(10)) {
            cache->check = checkNow();
            cache->checked = now;
        }
        return cache->check;
    };
}

} // namespace lumeport
