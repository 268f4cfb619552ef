/*
 * Reads the simulator's log, one JSON object per line, into SimOperation records and turns them
 * into strings that tests can compare. Each read starts at the top of the file, so a test that
 * polls gets the whole log again, with whatever was added.
 */
#include "sim_operation_log.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace lumeport::testing {

std::string SimOperation::request() const {
    std::string text = code;
    for (const std::string& parameter : parameters) text += " " + parameter;
    // An empty optional adds nothing, so a request without data has no "=".
    if (dataOut) text += " =" + *dataOut;
    return text;
}

std::vector<SimOperation> readSimOperationLog(const std::filesystem::path& path) {
    std::vector<SimOperation> operations;
    // A file that cannot be opened gives no lines, and so an empty list.
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        // The simulator flushes whole lines; a line still being written is
        // left for the next read.
        auto json = nlohmann::json::parse(line, nullptr, false);
        // With exceptions turned off, a failed parse gives a discarded value.
        if (json.is_discarded()) break;
        SimOperation operation;
        operation.timeMs = json.at("time_ms").get<std::int64_t>();
        operation.connection = json.at("connection").get<int>();
        operation.code = json.at("code").get<std::string>();
        operation.parameters = json.at("parameters").get<std::vector<std::string>>();
        if (!json.at("data_out").is_null()) operation.dataOut = json.at("data_out").get<std::string>();
        if (!json.at("response").is_null()) operation.response = json.at("response").get<std::string>();
        operations.push_back(std::move(operation));
    }
    return operations;
}

std::vector<std::string> requestsOf(const std::vector<SimOperation>& operations, int connection) {
    std::vector<std::string> requests;
    for (const SimOperation& operation : operations) {
        if (operation.connection == connection) requests.push_back(operation.request());
    }
    return requests;
}

} // namespace lumeport::testing
