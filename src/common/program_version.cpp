/*
 * Builds the version line and answers the version and help options before a program starts its own
 * work.
 */
#include "common/program_version.h"

#include "common/build_config.h"

#include <cstdio>

namespace lumeport {

std::string versionLine(std::string_view program) {
    return std::string(program) + " " + build::kProductVersion;
}

std::optional<int> answerVersionOrHelp(int argc, const char* const* argv, std::string_view program,
                                       std::string_view usage) {
    if (argc < 2) return std::nullopt;
    // Only the first argument is looked at; "--version" in a later place is left to the program.
    const std::string_view first = argv[1];
    if (first == "--version") {
        std::printf("%s\n", versionLine(program).c_str());
        return 0;
    }
    if (first == "--help" || first == "-h") {
        // Written by length, since usage need not be null-terminated.
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    return std::nullopt;
}

} // namespace lumeport
