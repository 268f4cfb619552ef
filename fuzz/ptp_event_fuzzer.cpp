// Event containers from the camera: anything from 0 bytes up.
#include "fuzz_check.h"
#include "ptp/ptp_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const lumeport::ByteView data(bytes, size);
    const auto event = lumeport::PTPEvent::fromData(data);
    FUZZ_CHECK(event.has_value() == (size >= 12));
    if (event) {
        // Only whole four-byte parameters after the 12-byte header count: 12 to 15 bytes give
        // none, and 23 bytes give (23 - 12) / 4 = 2.
        FUZZ_CHECK(event->parameters.size() == (size - 12) / 4);
        FUZZ_CHECK(!event->description().empty());
    }
    return 0;
}
