#pragma once

// One-line texts for what crosses the camera seam: a command container
// with its data-out phase, and the camera's answer to it. The bytes come
// from the backend as sent and received, so malformed containers are
// described, never trusted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumeport::probe {

// "LiveViewProhibitionCondition" for 0xD1A4; empty for other properties.
std::string_view devicePropertyName(std::uint32_t code);

// "0x1016 SetDevicePropValue 0xD1AC (LiveViewImageSize) data 03".
std::string commandText(std::span<const std::uint8_t> commandContainer,
                        const std::optional<std::span<const std::uint8_t>>& dataOut);
// "0x2001 OK, 1234 bytes in" or "no response (reason)".
std::string answerText(std::span<const std::uint8_t> responseContainer, std::size_t dataInSize,
                       const std::optional<std::string>& error);
// "0x4006 [0xD1AC]" for an event container.
std::string eventText(std::span<const std::uint8_t> eventContainer);

} // namespace lumeport::probe
