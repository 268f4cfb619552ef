#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

// The three-line description shared by requests, responses and events:
// the code, the transaction ID and the parameters, each label right-aligned
// in an 18-character field, values in hexadecimal, no trailing line feed.
// `codeLabel` is "operationCode", "responseCode" or "eventCode".
std::string ptpRecordDescription(std::string_view codeLabel, std::uint16_t code, std::uint32_t transactionID,
                                 const std::vector<std::uint32_t>& parameters);

} // namespace lumeport
