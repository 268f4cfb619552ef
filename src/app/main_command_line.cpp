/*
 * Turns the arguments of an ordinary start into a CommandLine value and prints the help text.
 * main() calls the parser after runNetworkCameraCommand() has declined the line, so the options
 * that edit the remembered cameras are unknown here, although printUsage() appends their help. The
 * arguments are walked from left to right and the first bad one ends the parse with a message,
 * after which main() prints the usage and exits with 2. Actions exclude one another, while
 * switches and camera addresses add up in the same value.
 */
#include "app/main_command_line.h"

#include "app/main_network_cameras.h"

#include <string>

namespace lumeport {

// The stream is the caller's choice: main() passes standard output for --help and standard error
// after a bad line.
void printUsage(std::ostream& out) {
    out << "Usage: corvane-lumeport [--camera ptpip://HOST[:PORT]]... [--no-usb] [--verbose]\n"
           "       corvane-lumeport --activate-extension | --status | --version | --help\n"
           "       corvane-lumeport --picture-fit fit|fill\n"
           "\n"
           "Turns a connected Corvane camera into the webcam \"Corvane Lumeport\".\n"
           "\n"
           "  --camera ptpip://HOST[:PORT]  also use the network camera at HOST for this run (PTP/IP,\n"
           "                                port 15740 unless given); may be repeated\n"
           "  --no-usb                      do not look for cameras on USB\n"
           "  --verbose                     write diagnostic lines to standard error (the same as\n"
           "                                LUMEPORT_LOG=info in the environment)\n"
           "  --activate-extension          install and start the camera extension, wait for the\n"
           "                                outcome and exit (0 on success)\n"
           "  --status                      show what the running instance of this session is doing\n"
           "                                (exit 1 when none runs)\n"
           "  --picture-fit fit|fill        how the camera's 4:3 picture fills a wider frame (1280x720):\n"
           "                                whole on black at the sides (fit, the default) or cropped\n"
           "                                at the top and bottom (fill); the camera follows at once\n"
           "  --version                     show the version\n"
           "  --help                        show this text\n"
           "\n"
           "Network cameras to use whenever it runs:\n"
        << kNetworkCameraUsage;
}

std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv, std::ostream& err) {
    CommandLine line;
    const auto setAction = [&line, &err](CommandLine::Action action, const std::string& option) {
        // Action::run is the default and doubles as "no action chosen yet". Repeating an action is
        // accepted, so "--status --status" passes while "--status --version" is refused.
        if (line.action != CommandLine::Action::run && line.action != action) {
            err << "corvane-lumeport: " << option << " cannot be combined with another action\n";
            return false;
        }
        line.action = action;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            // Help wins over anything else on the line.
            line.action = CommandLine::Action::help;
            return line;
        }
        if (argument == "--version") {
            if (!setAction(CommandLine::Action::version, argument)) return std::nullopt;
        } else if (argument == "--status") {
            if (!setAction(CommandLine::Action::status, argument)) return std::nullopt;
        } else if (argument == "--activate-extension") {
            if (!setAction(CommandLine::Action::activateExtension, argument)) return std::nullopt;
        } else if (argument == "--picture-fit") {
            if (!setAction(CommandLine::Action::setPictureFit, argument)) return std::nullopt;
            // The bounds test comes first, so argv[i + 1] is turned into a string only when an
            // argument is there.
            if (i + 1 >= argc || (std::string(argv[i + 1]) != "fit" && std::string(argv[i + 1]) != "fill")) {
                err << "corvane-lumeport: --picture-fit takes fit or fill\n";
                return std::nullopt;
            }
            // Advancing i consumes the value; otherwise the next round would refuse "fit" as an
            // unknown option. When the option is repeated, the last value stays.
            line.pictureFit = argv[++i];
        } else if (argument == "--verbose" || argument == "-v") {
            line.verbose = true;
        } else if (argument == "--no-usb") {
            line.useUsb = false;
        } else if (argument == "--camera" || argument.rfind("--camera=", 0) == 0) {
            std::string value;
            if (argument == "--camera") {
                if (i + 1 >= argc) {
                    err << "corvane-lumeport: --camera needs an address such as ptpip://192.0.2.10\n";
                    return std::nullopt;
                }
                value = argv[++i];
            } else {
                // Drops the nine characters of "--camera=". A bare "--camera=" leaves an empty
                // value, which goes through the same address parse as any other.
                value = argument.substr(std::string("--camera=").size());
            }
            auto endpoint = PtpIpEndpoint::parse(value);
            if (!endpoint) {
                err << "corvane-lumeport: not a camera address: '" << value << "' (expected ptpip://HOST[:PORT])\n";
                return std::nullopt;
            }
            // Duplicates are kept here; NetworkCameraWatch::follow() drops them when it merges
            // these addresses with the remembered ones.
            line.cameras.push_back(*endpoint);
        } else {
            err << "corvane-lumeport: unknown option '" << argument << "'\n";
            return std::nullopt;
        }
    }
    return line;
}

} // namespace lumeport
