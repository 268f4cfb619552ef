/*
 * Reads the arguments once from left to right and stops at the first one it cannot accept, with
 * the reason in error. Help and version just set a flag, so the arguments after them are still
 * checked. A repeated --seconds or --png replaces the earlier value, while a second endpoint is an
 * error.
 */
#include "probe_options.h"

#include <charconv>

namespace lumeport::probe {

namespace {

// One day, 86400 seconds. kProbeUsage spells this number out, so the two have to change together.
constexpr long kMaxSeconds = 24 * 60 * 60;

} // namespace

std::optional<ProbeOptions> ProbeOptions::parse(const std::vector<std::string>& arguments, std::string& error)
{
    ProbeOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Moves i on to the value, so that the loop's own step goes past it: for "--seconds 30" i
        // goes from 0 to 1 and the next round starts at 2. The value is taken even if it looks
        // like an option.
        auto value = [&]() -> const std::string* {
            if (i + 1 >= arguments.size()) {
                error = argument + " needs a value";
                return nullptr;
            }
            return &arguments[++i];
        };
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--seconds") {
            const std::string* text = value();
            if (!text)
                return std::nullopt;
            long seconds = 0;
            const char* end = text->data() + text->size();
            auto [stop, failure] = std::from_chars(text->data(), end, seconds);
            // Checking stop against end turns away trailing text: "15s" parses as 15 but stops at
            // the "s". Empty text and numbers too large for a long show up in failure.
            if (failure != std::errc{} || stop != end || seconds < 1 || seconds > kMaxSeconds) {
                error = "--seconds wants a whole number from 1 to " + std::to_string(kMaxSeconds) + ", not \"" +
                        *text + "\"";
                return std::nullopt;
            }
            options.duration = std::chrono::seconds(seconds);
        } else if (argument == "--png") {
            const std::string* text = value();
            if (!text)
                return std::nullopt;
            if (text->empty()) {
                error = "--png needs a file name";
                return std::nullopt;
            }
            options.pngPath = *text;
        } else if (argument.starts_with("ptpip://")) {
            if (options.endpoint) {
                error = "only one camera endpoint can be probed at a time";
                return std::nullopt;
            }
            options.endpoint = PtpIpEndpoint::parse(argument);
            if (!options.endpoint) {
                error = "not a camera endpoint: " + argument;
                return std::nullopt;
            }
        } else {
            error = "unknown argument: " + argument;
            return std::nullopt;
        }
    }
    return options;
}

} // namespace lumeport::probe
