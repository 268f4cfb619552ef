#pragma once

#include "ptp/byte_buffer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// An event the camera sends, read from its event container.
struct PTPEvent {
    std::uint16_t eventCode = 0;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> parameters;

    // Reads an event container: code and transaction ID from the header, one
    // parameter per complete 4-byte field after it, however many there are.
    // The container's length and type fields are not examined. Absent only
    // for data shorter than the 12-byte header.
    static std::optional<PTPEvent> fromData(ByteView data);

    std::string eventCodeHex() const;
    std::string transactionIDHex() const;
    std::vector<std::string> parametersHex() const;
    std::string description() const;

    bool operator==(const PTPEvent&) const = default;
};

} // namespace lumeport
