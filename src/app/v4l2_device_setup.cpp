/*
 * Turns the result of a machine check into text for the user. v4l2DeviceAdvice() picks a problem
 * and its steps from the setup value, refined by Secure Boot or the module version, and
 * v4l2DeviceNotice() joins them into one line. The name functions translate the setup value to and
 * from its status word through one shared table. Nothing here runs a command or keeps state: the
 * commands are only put into strings.
 */
#include "app/v4l2_device_setup.h"

#include "common/lp_const.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace lumeport {

namespace {

// Both lookups search this table, so a name written by one is read back by the other. A new
// enumerator needs a row here, or it is written as "unknown" and its value is lost on reading.
constexpr std::array<std::pair<V4l2DeviceSetup, std::string_view>, 5> kSetupNames{{
    {V4l2DeviceSetup::unknown, "unknown"},
    {V4l2DeviceSetup::moduleMissing, "module-missing"},
    {V4l2DeviceSetup::moduleNotLoaded, "module-not-loaded"},
    {V4l2DeviceSetup::loadedWithoutDevice, "loaded-without-device"},
    {V4l2DeviceSetup::devicePresent, "device-present"},
}};

const std::string kMokImport = "sudo mokutil --import /var/lib/dkms/mok.pub";

std::string startUnit() { return "sudo systemctl start " + std::string(kV4l2LoopbackUnit); }

// Releases from 0.13 on add devices to a loaded module
// (v4l2loopback-ctl add); 0.12 takes its devices only when it loads. An
// unknown version is taken for the older kind.
bool addsDevicesWhenLoaded(std::string_view version) {
    // Only the first two numbers count: "0.12.7" gives major 0 and minor 12, the rest is ignored,
    // and the answer is false; "0.13.0" and "1.0" give true. An empty version fails at the first
    // from_chars.
    int major = 0, minor = 0;
    const char* end = version.data() + version.size();
    auto [afterMajor, majorError] = std::from_chars(version.data(), end, major);
    // The test against end must come before the dereference: for "0" the parse stops at end, where
    // there is no character to read.
    if (majorError != std::errc() || afterMajor == end || *afterMajor != '.') return false;
    auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, minor);
    if (minorError != std::errc()) return false;
    return major > 0 || minor >= 13;
}

bool isDigits(std::string_view text) {
    // Without this an empty ABI part, as in "6.1.0--amd64", would pass as a number, since the loop
    // would find nothing to reject.
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

std::string_view v4l2DeviceSetupName(V4l2DeviceSetup setup) {
    for (const auto& [value, name] : kSetupNames)
        if (value == setup) return name;
    return "unknown";
}

V4l2DeviceSetup v4l2DeviceSetupFromName(std::string_view name) {
    for (const auto& [value, known] : kSetupNames)
        if (known == name) return value;
    // A word the table does not have ends as unknown, for which v4l2DeviceAdvice() has no advice.
    return V4l2DeviceSetup::unknown;
}

std::string linuxHeadersPackage(std::string_view release) {
    if (release.empty()) return "linux-headers-amd64";
    // A Debian release is VERSION-ABI-FLAVOUR: "6.1.0-18-amd64".
    const std::size_t abiStart = release.find('-');
    if (abiStart != std::string_view::npos) {
        // Only the first two hyphens split the release. In "6.1.0-18-amd64" they are at 5 and 8,
        // so "18" is tested for digits and "amd64" is the flavour; later hyphens stay in the
        // flavour, as in "cloud-amd64".
        const std::size_t flavourStart = release.find('-', abiStart + 1);
        if (flavourStart != std::string_view::npos && flavourStart + 1 < release.size() &&
            isDigits(release.substr(abiStart + 1, flavourStart - abiStart - 1))) {
            return "linux-headers-" + std::string(release.substr(flavourStart + 1));
        }
    }
    // Reached with fewer than two hyphens, an empty flavour or a middle part that is not a number:
    // "6.5.0-rc1-amd64" keeps its whole release in the package name.
    return "linux-headers-" + std::string(release);
}

V4l2DeviceAdvice v4l2DeviceAdvice(const V4l2DeviceCheck& check) {
    const std::string device = "\"" + std::string(kV4l2CardName) + "\"";
    const std::string module = check.moduleVersion.empty() ? "v4l2loopback" : "v4l2loopback " + check.moduleVersion;
    switch (check.setup) {
        case V4l2DeviceSetup::unknown:
        case V4l2DeviceSetup::devicePresent: return {};
        case V4l2DeviceSetup::moduleMissing:
            // With Secure Boot on, the steps end in a reboot instead of starting the unit, because
            // the key has to be confirmed at boot before the module can load.
            if (check.secureBoot) {
                return {"the v4l2loopback module is not installed",
                        {"sudo apt install v4l2loopback-dkms " + linuxHeadersPackage(check.kernelRelease),
                         "then, as Secure Boot is on, enrol the key DKMS signs the module with: " + kMokImport,
                         "and reboot: confirm the key when the machine starts"}};
            }
            return {"the v4l2loopback module is not installed",
                    {"sudo apt install v4l2loopback-dkms " + linuxHeadersPackage(check.kernelRelease),
                     "then " + startUnit() + " (or reboot)"}};
        case V4l2DeviceSetup::moduleNotLoaded:
            if (check.secureBoot) {
                return {"the v4l2loopback module is installed but not loaded",
                        {"Secure Boot is on: the module loads once the key DKMS signs it with is enrolled: " +
                             kMokImport,
                         "then reboot and confirm the key when the machine starts",
                         "(with the key enrolled already: " + startUnit() + ")"}};
            }
            return {"the v4l2loopback module is installed but not loaded",
                    {startUnit() + " (or reboot)",
                     "if it still does not load (\"Key was rejected by service\": Secure Boot): " + kMokImport +
                         ", then reboot and confirm the key"}};
        case V4l2DeviceSetup::loadedWithoutDevice:
            // Starting the unit is enough for a module that takes new devices while loaded.
            // Otherwise the module has to be unloaded first, which needs the programs using it
            // closed. An empty moduleVersion takes this second path.
            if (addsDevicesWhenLoaded(check.moduleVersion)) {
                return {module + " is loaded without the device " + device, {startUnit()}};
            }
            return {module + " is loaded without the device " + device +
                        " (another program loaded it; it takes its devices only when it loads)",
                    {"close the programs that use a V4L2 camera, then sudo modprobe -r v4l2loopback",
                     "then " + startUnit() + " (or reboot)"}};
    }
    return {};
}

std::string v4l2DeviceNotice(const V4l2DeviceCheck& check) {
    const V4l2DeviceAdvice advice = v4l2DeviceAdvice(check);
    // An empty problem is the sign that there is nothing to advise; the caller gets an empty
    // string, not a notice without content.
    if (advice.problem.empty()) return {};
    std::string text = "no V4L2 camera device for the programs that read only /dev/video* (the PipeWire camera "
                       "works): " +
                       advice.problem + "; to add it: ";
    // The separator goes before each step but the first, so steps A and B end the line as "to add
    // it: A; B".
    for (std::size_t i = 0; i < advice.steps.size(); ++i) text += (i ? "; " : "") + advice.steps[i];
    return text;
}

} // namespace lumeport
