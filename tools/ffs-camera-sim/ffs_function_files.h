#pragma once

#include "ffs_file.h"

#include <string>
#include <variant>

namespace lumeport::sim {

// The open files of a FunctionFS instance that carries the still-image
// interface: ep0 and the endpoints in the order of the descriptors.
struct FfsFunctionFiles {
    FfsFile ep0;
    FfsFile bulkIn;
    FfsFile bulkOut;
    // Not open when the interface has no interrupt endpoint.
    FfsFile interruptIn;
};

// Opens DIR/ep0 of a mounted instance, writes the descriptors and strings
// (after which the kernel makes the endpoint files) and opens those: the
// files, or why not. The instance can be bound to a UDC from then on.
std::variant<FfsFunctionFiles, std::string> openFfsFunction(const std::string& dir, bool interruptEndpoint);

} // namespace lumeport::sim
