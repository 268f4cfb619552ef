#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::testing {

// One line of the camera simulator's operation log.
struct SimOperation {
    std::int64_t timeMs = 0; // since the simulator started
    int connection = 0;
    std::string code;                    // "0x1016"
    std::vector<std::string> parameters; // "0xD1AC"
    std::optional<std::string> dataOut;  // "03"
    // "0x2001"; absent for the request the script dropped the connection on.
    std::optional<std::string> response;

    // The request in one word group, as the tests write them:
    // "0x1016 0xD1AC =03", "0x9201 0x0 0x2", "0x90C8".
    std::string request() const;
};

// Every operation logged so far, in order.
std::vector<SimOperation> readSimOperationLog(const std::filesystem::path& path);

// The requests of one connection.
std::vector<std::string> requestsOf(const std::vector<SimOperation>& operations, int connection);

} // namespace lumeport::testing
