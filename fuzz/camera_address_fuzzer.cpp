// What a user types after --add-camera, and the list and status files as a
// hand edit may have left them: parsing never crashes, an accepted address
// has one spelling (its text parses back to itself), and whatever the
// status file gave survives a rewrite.

#include "app/network_camera_status.h"
#include "app/remembered_cameras.h"
#include "fuzz_check.h"
#include "platform/ptpip/ptpip_endpoint.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace lumeport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (const auto endpoint = PtpIpEndpoint::parse(text)) {
        FUZZ_CHECK(endpoint->port != 0);
        FUZZ_CHECK(!endpoint->host.empty());
        const auto again = PtpIpEndpoint::parse(endpoint->text());
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->text() == endpoint->text());
    }
    for (const auto& another : {"ptpip://" + text, "ptpip://[" + text + "]:1"}) {
        if (const auto endpoint = PtpIpEndpoint::parse(another)) {
            const auto again = PtpIpEndpoint::parse(endpoint->text());
            FUZZ_CHECK(again.has_value() && again->text() == endpoint->text());
        }
    }

    std::string problem;
    RememberedCameras::parse(text, &problem);
    if (const auto status = NetworkCameraStatus::parse(text)) {
        const auto rewritten = NetworkCameraStatus::parse(status->serialize());
        FUZZ_CHECK(rewritten.has_value());
        FUZZ_CHECK(rewritten->pid == status->pid && rewritten->cameras == status->cameras);
        describeNetworkCameras({}, status);
    }
    return 0;
}
