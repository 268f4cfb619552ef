#pragma once

#include "ptp/byte_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumeport {

// An operation request. The application builds it with transaction ID 0;
// the camera transport numbers the transactions itself and sends the
// request with its own transaction ID.
struct PTPOperationRequest {
    PTPOperationRequest(std::uint16_t operationCode, std::vector<std::uint32_t> parameters)
        : operationCode(operationCode), parameters(std::move(parameters)) {}
    PTPOperationRequest(std::uint16_t operationCode, std::uint32_t transactionID, std::vector<std::uint32_t> parameters)
        : operationCode(operationCode), transactionID(transactionID), parameters(std::move(parameters)) {}

    std::uint16_t operationCode;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> parameters;

    // The command container: length (12 + 4n), type 1 (command block), the
    // operation code, the transaction ID and the n parameters, all
    // little-endian. A data-out phase is never part of it.
    ByteBuffer commandBuffer() const;

    std::string operationCodeHex() const;
    std::string transactionIDHex() const;
    std::vector<std::string> parametersHex() const;
    std::string description() const;

    bool operator==(const PTPOperationRequest&) const = default;
};

} // namespace lumeport
