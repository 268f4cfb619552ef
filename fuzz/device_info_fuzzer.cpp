// DeviceInfo data-in phases. A dataset that parses must describe itself,
// and what it holds must survive being written out and read again.
#include "fuzz_check.h"
#include "ptp/device_info.h"

#include <string>

namespace {
bool fitsOneCountByte(const std::string& text) { return text.size() < 120; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const lumeport::ByteView data(bytes, size);
    const auto info = lumeport::DeviceInfo::fromReceiveData(data);
    if (!info) return 0;
    FUZZ_CHECK(size > 0);
    FUZZ_CHECK(!info->description().empty());
    (void)info->isCorvaneCamera();
    for (const std::string* text : {&info->vendorExtensionDesc(), &info->manufacture(), &info->model(),
                                    &info->deviceVersion(), &info->serialNumber()}) {
        FUZZ_CHECK(text->find('\0') == std::string::npos);
    }
    // Texts short enough to be written back whole must read back unchanged.
    const auto& f = info->fields();
    if (fitsOneCountByte(f.vendorExtensionDesc) && fitsOneCountByte(f.manufacture) && fitsOneCountByte(f.model) &&
        fitsOneCountByte(f.deviceVersion) && fitsOneCountByte(f.serialNumber)) {
        const auto again = lumeport::DeviceInfo::fromReceiveData(lumeport::encodeDeviceInfo(f));
        FUZZ_CHECK(again != nullptr);
        FUZZ_CHECK(again->fields() == f);
    }
    return 0;
}
