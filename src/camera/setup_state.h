#pragma once

#include "ptp/operation_error.h"
#include "ptp/operation_result.h"
#include "ptp/ptp_response_code.h"

#include <array>
#include <optional>
#include <string>

namespace lumeport {

// Where the setup sequence of a state machine's first state stands.
class SetupState {
public:
    enum class Kind {
        failed,    // the last sequence stopped with error()
        initial,   // no sequence has run yet
        settingUp, // a sequence is running: one of its commands is outstanding
        completed, // the sequence finished
    };

    static SetupState failed(OperationError error) { return SetupState(Kind::failed, std::move(error)); }
    static SetupState initial() { return SetupState(Kind::initial, std::nullopt); }
    static SetupState settingUp() { return SetupState(Kind::settingUp, std::nullopt); }
    static SetupState completed() { return SetupState(Kind::completed, std::nullopt); }

    Kind kind() const { return kind_; }
    // The error a failed sequence stopped with; absent in the other cases.
    const std::optional<OperationError>& error() const { return error_; }

    // "initial", "settingUp", "completed" or "failed(<error>)".
    std::string description() const;

    bool operator==(const SetupState&) const = default;

private:
    SetupState(Kind kind, std::optional<OperationError> error) : kind_(kind), error_(std::move(error)) {}

    Kind kind_;
    std::optional<OperationError> error_;
};

// Whether a setup sequence may start from this setup state: before the first
// sequence, and again after one the camera turned away because it was busy
// or denied access (the sequence then starts over from its first step). Any
// other failure, a running sequence and a finished one give false.
bool shouldTryLiveViewSetUp(const SetupState& state);

// Implemented by the first state of every state machine.
class SetupStateProtocol {
public:
    virtual ~SetupStateProtocol() = default;
    virtual SetupState setupState() const = 0;

    bool shouldTryLiveViewSetUp() const { return lumeport::shouldTryLiveViewSetUp(setupState()); }
};

// Answers to a setup command after which the sequence still goes on: a
// camera that does not know a setting, or rejects its value, still gets the
// following steps.
inline constexpr std::array<PTPResponseCode, 5> continuesLiveViewSettingUpCodes{
    PTPResponseCode::PTPResponseCodeOK,
    PTPResponseCode::PTPResponseCodeOperationNotSupported,
    PTPResponseCode::PTPResponseCodeParameterNotSupported,
    PTPResponseCode::PTPResponseCodeDevicePropNotSupported,
    PTPResponseCode::PTPResponseCodeInvalidParameter,
};

// True when the response carries one of continuesLiveViewSettingUpCodes.
bool isContinuingSetupResponse(const PTPOperationResponse& response);

// True exactly for a device failure whose response carries one of
// continuesLiveViewSettingUpCodes.
bool continuesLiveViewSettingUp(const OperationResult& result);

// Whether a setup step with this result lets the sequence go on.
inline bool setupStepGoesOn(const OperationResult& result) {
    return result.isSuccess() || continuesLiveViewSettingUp(result);
}

} // namespace lumeport
