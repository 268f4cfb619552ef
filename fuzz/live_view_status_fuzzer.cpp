// The one-byte live-view status properties.
#include "fuzz_check.h"
#include "ptp/live_view_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const lumeport::ByteView data(bytes, size);
    const auto camera = lumeport::CameraLiveViewStatus::fromReceiveData(data);
    const auto remote = lumeport::RemoteLiveViewStatus::fromReceiveData(data);
    FUZZ_CHECK((camera != nullptr) == (size == 1));
    FUZZ_CHECK((remote != nullptr) == (size == 1));
    // The two checks above tie non-null to size 1, so a non-null camera also means that remote is
    // set and bytes[0] may be read.
    if (camera) {
        // Only the value 1 counts as on; 0 and 2 to 255 must read as off.
        FUZZ_CHECK(camera->isCameraLiveViewON() == (bytes[0] == 1));
        FUZZ_CHECK(remote->isRemoteLiveViewON() == (bytes[0] == 1));
        (void)camera->description();
        (void)remote->description();
    }
    return 0;
}
