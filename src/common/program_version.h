#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumeport {

// The line every program of the product prints for --version:
// "PROGRAM VERSION", the product version this build was made from.
std::string versionLine(std::string_view program);

// For a program whose only options may be --version and --help (or -h)
// besides its own: when the first argument is one of them, prints the
// version line or `usage` to standard output and answers the exit status
// (0); otherwise nullopt and the program goes on.
std::optional<int> answerVersionOrHelp(int argc, const char* const* argv, std::string_view program,
                                       std::string_view usage);

} // namespace lumeport
