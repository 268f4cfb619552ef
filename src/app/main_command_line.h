#pragma once

#include "platform/ptpip/ptpip_endpoint.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumeport {

// The command line of corvane-lumeport.
struct CommandLine {
    enum class Action {
        run,
        help,
        version,
        status,
        activateExtension,
        setPictureFit
    };

    Action action = Action::run;
    std::vector<PtpIpEndpoint> cameras;
    bool useUsb = true;
    // Diagnostic lines on standard error (as LUMEPORT_LOG=info does).
    bool verbose = false;
    // setPictureFit: the value to store, "fit" or "fill".
    std::string pictureFit;
};

// nullopt, with a message on `err`, for a bad command line.
std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv, std::ostream& err);

void printUsage(std::ostream& out);

} // namespace lumeport
