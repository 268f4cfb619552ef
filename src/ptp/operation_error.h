#pragma once

#include "ptp/ptp_operation_response.h"

#include <optional>
#include <string>

namespace lumeport {

// Why a camera operation failed. Failures travel as values; nothing on the
// camera side throws.
class OperationError {
public:
    enum class Kind {
        device,      // the camera answered with a code other than OK
        application, // the request could not be issued: its sender is gone
        other,       // the request completed without any response
    };

    // The camera refused; `response` is its answer.
    static OperationError device(std::optional<PTPOperationResponse> response) {
        return OperationError(Kind::device, std::move(response));
    }
    static OperationError application() { return OperationError(Kind::application, std::nullopt); }
    static OperationError other() { return OperationError(Kind::other, std::nullopt); }

    Kind kind() const { return kind_; }
    // The camera's answer; present only for `device` errors that carried one.
    const std::optional<PTPOperationResponse>& response() const { return response_; }

    // "device(0x2019)", "device(no response)", "application" or "other".
    std::string description() const;

    bool operator==(const OperationError&) const = default;

private:
    OperationError(Kind kind, std::optional<PTPOperationResponse> response)
        : kind_(kind), response_(std::move(response)) {}

    Kind kind_;
    std::optional<PTPOperationResponse> response_;
};

} // namespace lumeport
