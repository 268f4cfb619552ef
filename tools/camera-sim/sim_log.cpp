/*
 * Turns one received operation into one line of JSON and appends it to an open log. Codes and
 * parameters become hex text through hex, and absent data or an absent response is written as
 * null, so each line has the same keys.
 */
#include "sim_log.h"

#include "ptp/ptp_codes.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumeport::sim {

namespace {

// Width is the least number of digits: 5 gives 0x5 with width 1 and 0x0005 with width 4.
std::string hex(std::uint32_t value, int width)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", width, value);
    return text;
}

} // namespace

void writeSimOperation(std::FILE* log, std::int64_t timeMs, std::uint32_t connection, std::uint16_t code,
                       std::uint32_t transactionID, const std::vector<std::uint32_t>& parameters,
                       const std::optional<std::vector<std::uint8_t>>& dataOut, std::optional<std::uint16_t> response)
{
    // A null log turns logging off.
    if (!log)
        return;
    nlohmann::json line;
    line["time_ms"] = timeMs;
    line["connection"] = connection;
    line["transaction"] = transactionID;
    line["code"] = hex(code, 4);
    line["name"] = std::string(ptpOperationName(code));
    nlohmann::json params = nlohmann::json::array();
    for (std::uint32_t p : parameters)
        params.push_back(hex(p, 1));
    line["parameters"] = params;
    if (dataOut) {
        std::string text;
        for (std::uint8_t byte : *dataOut) {
            char pair[3];
            std::snprintf(pair, sizeof(pair), "%02X", byte);
            text += pair;
        }
        line["data_out"] = text;
    } else {
        line["data_out"] = nullptr;
    }
    if (response)
        line["response"] = hex(*response, 4);
    else
        line["response"] = nullptr;
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), log);
    // Flushing per line lets a reader follow the log while the simulator runs.
    std::fflush(log);
}

} // namespace lumeport::sim
