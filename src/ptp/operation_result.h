#pragma once

#include "ptp/operation_error.h"

#include <optional>
#include <utility>

namespace lumeport {

// The outcome of a camera operation whose success carries no value: success,
// or a failure with its OperationError.
class OperationResult {
public:
    static OperationResult success() { return OperationResult(std::nullopt); }
    static OperationResult failure(OperationError error) { return OperationResult(std::move(error)); }

    bool isSuccess() const { return !error_.has_value(); }
    bool isFailure() const { return error_.has_value(); }
    // The failure's error; absent for a success.
    const std::optional<OperationError>& error() const { return error_; }

    bool operator==(const OperationResult&) const = default;

private:
    explicit OperationResult(std::optional<OperationError> error) : error_(std::move(error)) {}

    std::optional<OperationError> error_;
};

} // namespace lumeport
