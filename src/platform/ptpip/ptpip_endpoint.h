#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumeport {

inline constexpr std::uint16_t kPtpIpDefaultPort = 15740;

// A network camera's address, written ptpip://HOST[:PORT]; HOST is a name,
// an IPv4 address or a bracketed IPv6 address.
struct PtpIpEndpoint {
    std::string host;
    std::uint16_t port = kPtpIpDefaultPort;

    static std::optional<PtpIpEndpoint> parse(const std::string& text);
    std::string text() const;
    // A stable location for the camera list: the same endpoint always
    // gives the same value, and it never collides with a USB location
    // (those keep the top bit clear).
    std::uint32_t locationID() const;
};

} // namespace lumeport
