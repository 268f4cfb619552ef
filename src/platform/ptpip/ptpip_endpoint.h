#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

inline constexpr std::uint16_t kPtpIpDefaultPort = 15740;

// A network camera's address, written ptpip://HOST[:PORT]; HOST is a host
// name, an IPv4 address or a bracketed IPv6 address. Parsing normalises it:
// names in lower case, IPv6 addresses in their shortest form, the default
// port filled in, so that text() is the same for two spellings of one
// address.
struct PtpIpEndpoint {
    std::string host;
    std::uint16_t port = kPtpIpDefaultPort;

    static std::optional<PtpIpEndpoint> parse(const std::string& text);
    // Endpoints separated by commas or white space (as in a configuration
    // value); entries that do not parse are left out and, when asked,
    // returned in `rejected`.
    static std::vector<PtpIpEndpoint> parseList(const std::string& text, std::vector<std::string>* rejected = nullptr);
    std::string text() const;
    // A stable location for the camera list: the same endpoint always
    // gives the same value, and it never collides with a USB location
    // (those keep the top bit clear).
    std::uint32_t locationID() const;
};

} // namespace lumeport
