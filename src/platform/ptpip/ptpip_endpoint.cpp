#include "platform/ptpip/ptpip_endpoint.h"

#include <charconv>

namespace lumeport {

std::optional<PtpIpEndpoint> PtpIpEndpoint::parse(const std::string& text)
{
    static const std::string scheme = "ptpip://";
    if (!text.starts_with(scheme))
        return std::nullopt;
    std::string rest = text.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    PtpIpEndpoint endpoint;
    std::string portText;
    if (rest.starts_with("[")) {
        const auto close = rest.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        endpoint.host = rest.substr(1, close - 1);
        std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        const auto colon = rest.find(':');
        endpoint.host = rest.substr(0, colon);
        if (colon != std::string::npos)
            portText = rest.substr(colon + 1);
    }
    if (endpoint.host.empty() || endpoint.host.find_first_of("/?#@ ") != std::string::npos)
        return std::nullopt;
    if (rest.find(':') != std::string::npos && !rest.starts_with("[") && portText.empty())
        return std::nullopt;
    if (!portText.empty()) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (error != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535)
            return std::nullopt;
        endpoint.port = static_cast<std::uint16_t>(value);
    }
    return endpoint;
}

std::vector<PtpIpEndpoint> PtpIpEndpoint::parseList(const std::string& text, std::vector<std::string>* rejected)
{
    std::vector<PtpIpEndpoint> endpoints;
    std::string item;
    auto flush = [&] {
        if (item.empty())
            return;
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
    flush();
    return endpoints;
}

std::string PtpIpEndpoint::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return "ptpip://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::uint32_t PtpIpEndpoint::locationID() const
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text()) {
        hash ^= c;
        hash *= 16777619u;
    }
    return 0x80000000u | (hash & 0x7FFFFFFFu);
}

} // namespace lumeport
