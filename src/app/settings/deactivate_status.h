#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumeport {

// Progress of a deactivation the uninstaller asked for, as the background
// application reports it under "deactivateStatus".
enum class DeactivateStatus : std::uint64_t {
    none = 0,         // never written; the value of an absent key
    launched = 1,     // started while "isDeactivate" was true
    deactivating = 2, // the deactivation request was submitted
    success = 3,      // no camera extension is installed any more
    failed = 4,       // an extension request failed
};

// The status an observed value stands for: a missing value and a raw value
// that names no case (5 or more) are none.
DeactivateStatus deactivateStatusFromRaw(std::optional<std::uint64_t> raw);

// The case name, for log lines: "none", "launched", ...
std::string_view deactivateStatusName(DeactivateStatus status);

} // namespace lumeport
