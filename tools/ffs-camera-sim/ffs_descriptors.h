#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumeport::sim {

// What a FunctionFS instance takes on ep0 before its endpoint files
// appear: the still-image interface for full and high speed (version 2
// layout), then its strings. The endpoint files ep1, ep2 (and ep3) follow
// the order of the endpoint descriptors: bulk-in, bulk-out, interrupt-in.
std::vector<std::uint8_t> ffsDescriptors(bool interruptEndpoint);
// One language (US English) with one string: the interface's name, which
// iInterface of the descriptors points at.
std::vector<std::uint8_t> ffsStrings(const std::string& interfaceName);

// The endpoint files of the descriptors, in order.
enum class FfsEndpoint {
    BulkIn,
    BulkOut,
    InterruptIn,
};
inline constexpr const char* ffsEndpointFile(FfsEndpoint endpoint) {
    return endpoint == FfsEndpoint::BulkIn ? "ep1" : endpoint == FfsEndpoint::BulkOut ? "ep2" : "ep3";
}

} // namespace lumeport::sim
