/*
 * Turns raw PTP containers into single lines for the probe's output. Each container is parsed as
 * the type expected at that place, and one that does not parse becomes a line giving its size, so
 * callers have no error to handle. Codes are written in hexadecimal with four digits and
 * parameters without padding, with names added where they are known.
 */
#include "exchange_text.h"

#include "ptp/ptp_container.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_response_code.h"

#include <cstdio>

namespace lumeport::probe {

namespace {

namespace Op = PTPOperationCode;
namespace Prop = PTPDevicePropertyCode;

// Data-out phases of this system are one byte; longer ones are cut here.
constexpr std::size_t kShownDataBytes = 16;

// The digit count is a minimum width, not a limit: 0x1 with 4 digits gives "0x0001" and 0xD1AC
// with 1 digit gives "0xD1AC". The longest value, eight digits, fits the buffer easily.
std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

// Each parameter brings its own leading space, so the result can be appended directly and is empty
// when there are none. Only the first can be named, as that is where the property operations carry
// the property code.
std::string parametersText(const std::vector<std::uint32_t>& parameters, bool nameProperty) {
    std::string text;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        text += ' ';
        text += hex(parameters[i], 1);
        if (i == 0 && nameProperty) {
            const std::string_view property = devicePropertyName(parameters[i]);
            if (!property.empty()) text += " (" + std::string(property) + ")";
        }
    }
    return text;
}

} // namespace

// The views point at string literals and so stay valid for good.
std::string_view devicePropertyName(std::uint32_t code) {
    switch (code) {
        case Prop::RemoteLiveViewStatus: return "RemoteLiveViewStatus";
        case Prop::LiveViewProhibitionCondition: return "LiveViewProhibitionCondition";
        case Prop::LiveViewImageSize: return "LiveViewImageSize";
        case Prop::CameraLiveViewStatus: return "CameraLiveViewStatus";
        case Prop::LiveViewImageCompression: return "LiveViewImageCompression";
        case Prop::ApplicationMode: return "ApplicationMode";
        default: return {};
    }
}

std::string commandText(std::span<const std::uint8_t> commandContainer,
                        const std::optional<std::span<const std::uint8_t>>& dataOut) {
    auto block = parsePTPBlock(commandContainer, PTPContainerType::Command, kPTPMaxOperationParameters);
    if (!block) return "malformed command container (" + std::to_string(commandContainer.size()) + " bytes)";
    const bool property = block->code == Op::GetDevicePropValue || block->code == Op::SetDevicePropValue;
    std::string text = hex(block->code, 4) + " " + std::string(ptpOperationName(block->code)) +
                       parametersText(block->parameters, property);
    if (dataOut) {
        text += " data ";
        // Two digits and the terminating null.
        char pair[3];
        for (std::size_t i = 0; i < dataOut->size() && i < kShownDataBytes; ++i) {
            std::snprintf(pair, sizeof(pair), "%02X", (*dataOut)[i]);
            text += pair;
        }
        // With 20 bytes, the first 16 are shown, followed by "... (20 bytes)"; exactly 16 bytes
        // are shown whole, without a note.
        if (dataOut->size() > kShownDataBytes) text += "... (" + std::to_string(dataOut->size()) + " bytes)";
    }
    return text;
}

std::string answerText(std::span<const std::uint8_t> responseContainer, std::size_t dataInSize,
                       const std::optional<std::string>& error) {
    std::string text;
    // Tested before parsing, so that a missing response is not reported as a malformed one.
    if (responseContainer.empty()) {
        text = "no response";
    } else if (auto block = parsePTPBlock(responseContainer, PTPContainerType::Response, kPTPMaxOperationParameters)) {
        text = hex(block->code, 4);
        if (auto known = ptpResponseCodeWithRawValue(block->code)) {
            std::string_view member = name(*known);
            constexpr std::string_view prefix = "PTPResponseCode";
            // Shortens PTPResponseCodeOK to OK; a name without the prefix is kept as it is.
            if (member.starts_with(prefix)) member.remove_prefix(prefix.size());
            text += " " + std::string(member);
        }
        text += parametersText(block->parameters, false);
    } else {
        text = "malformed response container (" + std::to_string(responseContainer.size()) + " bytes)";
    }
    // Size and error are added whatever the response was, so an empty response with the error
    // "timeout" gives "no response (timeout)".
    if (dataInSize > 0) text += ", " + std::to_string(dataInSize) + " bytes in";
    if (error) text += " (" + *error + ")";
    return text;
}

std::string eventText(std::span<const std::uint8_t> eventContainer) {
    auto block = parsePTPBlock(eventContainer, PTPContainerType::Event, kPTPMaxOperationParameters);
    if (!block) return "malformed event container (" + std::to_string(eventContainer.size()) + " bytes)";
    std::string text = hex(block->code, 4) + " [";
    // The separator goes before every parameter but the first; an event without parameters ends in
    // "[]".
    for (std::size_t i = 0; i < block->parameters.size(); ++i) text += (i ? ", " : "") + hex(block->parameters[i], 1);
    return text + "]";
}

} // namespace lumeport::probe
