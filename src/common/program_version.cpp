#include "common/program_version.h"

#include "common/build_config.h"

namespace lumeport {

std::string versionLine(std::string_view program) {
    return std::string(program) + " " + build::kProductVersion;
}

} // namespace lumeport
