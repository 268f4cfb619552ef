// Response containers from the camera: anything from 0 bytes up.
#include "fuzz_check.h"
#include "ptp/ptp_operation_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const lumeport::ByteView data(bytes, size);
    const auto response = lumeport::PTPOperationResponse::fromData(data);
    // At most five parameters fit: 12 + 5 * 4 = 32, so 33 bytes are refused. A partial parameter
    // is no reason to refuse: 14 bytes give a response with none.
    FUZZ_CHECK(response.has_value() == (size >= 12 && size <= 32));
    if (response) {
        FUZZ_CHECK(response->parameters.size() == (size - 12) / 4);
        (void)response->ptpResponseCode();
        FUZZ_CHECK(!response->description().empty());
    }
    return 0;
}
