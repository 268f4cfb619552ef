#pragma once

#include <string>
#include <string_view>

namespace lumeport {

// The line every program of the product prints for --version:
// "PROGRAM VERSION", the product version this build was made from.
std::string versionLine(std::string_view program);

} // namespace lumeport
