/*
 * Builds the aligned three-line text that requests, responses and events use as their description.
 */
#include "ptp/ptp_record_description.h"

#include "ptp/ptp_hex_text.h"

namespace lumeport {

namespace {
constexpr std::size_t kLabelWidth = 18;

// "   transactionID: ": the label and ": " right-aligned in the label field.
std::string label(std::string_view name) {
    std::string text(name);
    text += ": ";
    // The comparison also keeps the unsigned subtraction from wrapping: a longer label stays whole
    // and unpadded. "eventCode: " has 11 characters and gets 7 spaces.
    if (text.size() < kLabelWidth) text.insert(0, kLabelWidth - text.size(), ' ');
    return text;
}
} // namespace

std::string ptpRecordDescription(std::string_view codeLabel, std::uint16_t code, std::uint32_t transactionID,
                                 const std::vector<std::uint32_t>& parameters) {
    return label(codeLabel) + hexView(code) + "\n" + label("transactionID") + hexView(transactionID) + "\n" +
           label("parameters") + joined(hexViews(parameters), ",");
}

} // namespace lumeport
