#pragma once

#include "ptp/byte_buffer.h"
#include "ptp/ptp_response_code.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// A camera's answer to an operation, read from its response container.
struct PTPOperationResponse {
    std::uint16_t responseCode = 0;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> parameters;

    // Reads a response container of 12 to 32 bytes (header and up to five
    // parameters); absent for shorter or longer data. The length of the data
    // decides: the container's own length field is not trusted, and its
    // type field is ignored. Trailing bytes that do not make up a whole
    // parameter are ignored.
    static std::optional<PTPOperationResponse> fromData(ByteView data);

    // The response code as a member, PTPResponseCodeUnknown when it is not one.
    PTPResponseCode ptpResponseCode() const { return ptpResponseCodeFromRawValue(responseCode); }

    std::string responseCodeHex() const;
    std::string transactionIDHex() const;
    std::vector<std::string> parametersHex() const;
    std::string description() const;

    bool operator==(const PTPOperationResponse&) const = default;
};

} // namespace lumeport
