/*
 * Maps a stored number to a status and a status to its log name, with none as the fallback.
 */
#include "app/settings/deactivate_status.h"

namespace lumeport {

DeactivateStatus deactivateStatusFromRaw(std::optional<std::uint64_t> raw) {
    // Relies on failed being the highest case and on the values having no gaps: 4 is failed, 5
    // becomes none. A case added after failed has to take its place here.
    if (!raw || *raw > static_cast<std::uint64_t>(DeactivateStatus::failed)) return DeactivateStatus::none;
    return static_cast<DeactivateStatus>(*raw);
}

std::string_view deactivateStatusName(DeactivateStatus status) {
    switch (status) {
        case DeactivateStatus::none: return "none";
        case DeactivateStatus::launched: return "launched";
        case DeactivateStatus::deactivating: return "deactivating";
        case DeactivateStatus::success: return "success";
        case DeactivateStatus::failed: return "failed";
    }
    // Reached only by a value that is none of the enum's cases.
    return "none";
}

} // namespace lumeport
