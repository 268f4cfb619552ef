/*
 * Renders an error as short text; a device error without a response still gets its own wording.
 */
#include "ptp/operation_error.h"

#include "ptp/ptp_hex_text.h"

namespace lumeport {

std::string OperationError::description() const {
    switch (kind_) {
        case Kind::device:
            return "device(" + (response_ ? hexView(response_->responseCode) : std::string("no response")) + ")";
        case Kind::application: return "application";
        case Kind::other: return "other";
    }
    // Reached only if kind_ holds none of the listed values.
    return "other";
}

} // namespace lumeport
