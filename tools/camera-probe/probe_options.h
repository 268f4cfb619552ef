#pragma once

#include "platform/ptpip/ptpip_endpoint.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::probe {

// What the probe was asked to do:
//   lumeport-camera-probe [--seconds N] [--png FILE] [ptpip://HOST[:PORT]]
struct ProbeOptions {
    std::chrono::seconds duration{15};
    std::optional<std::filesystem::path> pngPath;
    // Absent: the first USB camera.
    std::optional<PtpIpEndpoint> endpoint;
    bool help = false;
    bool version = false;

    // The arguments after the program name. Absent with the reason in
    // error when they make no sense.
    static std::optional<ProbeOptions> parse(const std::vector<std::string>& arguments, std::string& error);
};

inline constexpr const char* kProbeUsage =
    "usage: lumeport-camera-probe [--seconds N] [--png FILE] [ptpip://HOST[:PORT]]\n"
    "  Runs the camera side alone, as while streaming, for N seconds (default 15),\n"
    "  printing each state change and command exchange, then ends live view and the\n"
    "  session. Without an endpoint it uses the first USB camera.\n"
    "  --seconds N   how long to stream, 1 to 86400 seconds\n"
    "  --png FILE    write the last frame to FILE as PNG\n"
    "  --version     print the version\n"
    "  --help        print this text\n";

} // namespace lumeport::probe
