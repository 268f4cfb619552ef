#include "platform/ptpip/ptpip_endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumeport {

namespace {

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A host name of letters, digits and hyphens in dot-separated labels of at
// most 63 characters, no label starting or ending with a hyphen; a name of
// digits and dots only must be an IPv4 address.
bool isHostName(std::string_view host) {
    if (host.size() > 253) return false;
    bool allNumeric = true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        // The last label has no dot after it and runs to the end of the host. A host ending in a
        // dot leaves an empty last label and is refused.
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (unsigned char c : label) {
            if (!std::isalnum(c) && c != '-') return false;
        }
        allNumeric = allNumeric && isDigits(label);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (allNumeric) {
        in_addr address{};
        return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
    }
    return true;
}

// An IPv6 address, optionally with a zone ("fe80::1%eth0"), written in its
// shortest form.
std::optional<std::string> canonicalIpv6(const std::string& host) {
    const std::size_t percent = host.find('%');
    const std::string address = host.substr(0, percent);
    const std::string zone = percent == std::string::npos ? std::string() : host.substr(percent);
    if (percent != std::string::npos) {
        // The zone still starts with its '%', so a size below 2 means that nothing follows it.
        if (zone.size() < 2 || !std::all_of(zone.begin() + 1, zone.end(), [](unsigned char c) {
                return std::isalnum(c) || c == '_' || c == '-' || c == '.';
            }))
            return std::nullopt;
    }
    in6_addr binary{};
    if (inet_pton(AF_INET6, address.c_str(), &binary) != 1) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &binary, text, sizeof text)) return std::nullopt;
    // Only the address part is rewritten; the zone stays as typed. "FE80:0:0:0:0:0:0:1%eth0"
    // becomes "fe80::1%eth0".
    return std::string(text) + zone;
}

} // namespace

std::optional<PtpIpEndpoint> PtpIpEndpoint::parse(const std::string& text) {
    static const std::string scheme = "ptpip://";
    if (!text.starts_with(scheme)) return std::nullopt;
    std::string rest = text.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    PtpIpEndpoint endpoint;
    std::string portText;
    bool portGiven = false;
    if (rest.starts_with("[")) {
        const auto close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        auto host = canonicalIpv6(rest.substr(1, close - 1));
        if (!host) return std::nullopt;
        endpoint.host = *host;
        std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            portText = after.substr(1);
            portGiven = true;
        }
    } else {
        // An IPv6 address without brackets is cut at its first colon and then fails the host or
        // port check: "fe80::1" leaves ":1" as the port.
        const auto colon = rest.find(':');
        endpoint.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            portGiven = true;
        }
        // Names are compared and stored in lower case, as DNS treats them.
        std::transform(endpoint.host.begin(), endpoint.host.end(), endpoint.host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!isHostName(endpoint.host)) return std::nullopt;
    }
    if (portGiven) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        // from_chars stops at the first character that is not a digit, so the end is compared to
        // refuse "80x". A colon with nothing after it is refused too and does not fall back to the
        // default port.
        if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || value == 0 ||
            value > 65535)
            return std::nullopt;
        endpoint.port = static_cast<std::uint16_t>(value);
    }
    return endpoint;
}

std::vector<PtpIpEndpoint> PtpIpEndpoint::parseList(const std::string& text, std::vector<std::string>* rejected) {
    std::vector<PtpIpEndpoint> endpoints;
    std::string item;
    auto flush = [&] {
        // Neighbouring separators, as in "a, b", give empty items, which are skipped and not
        // reported as rejected.
        if (item.empty()) return;
        if (auto endpoint = parse(item))
            endpoints.push_back(*endpoint);
        else if (rejected)
            rejected->push_back(item);
        item.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n')
            flush();
        else
            item += c;
    }
    // The last entry has no separator after it to flush it.
    flush();
    return endpoints;
}

std::string PtpIpEndpoint::text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return "ptpip://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::uint32_t PtpIpEndpoint::locationID() const {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text()) {
        hash ^= c;
        hash *= 16777619u;
    }
    // The hash's own top bit is overwritten: 0x12345678 becomes 0x92345678.
    return 0x80000000u | (hash & 0x7FFFFFFFu);
}

} // namespace lumeport
