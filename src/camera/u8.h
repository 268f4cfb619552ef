#pragma once

#include "camera/family_check_remote_live_view_status.h"
#include "camera/family_device_ready.h"
#include "camera/family_setup_state.h"
#include "camera/family_start_live_view_ready.h"
#include "camera/flagship_live_viewing.h"
#include "camera/flagship_recovery_cancellation_live_view_state.h"
#include "camera/model_camera_strategy.h"

#include <memory>
#include <string_view>

namespace lumeport {

// The flagship reflex machine of the "U8". When the camera drops out of
// remote live view without any prohibition, it waits in its recovery state
// (showing black) until the camera's own live view is on again.
// Used for "U8".

class U8SetupState final : public FamilySetupState {
public:
    static constexpr std::string_view className = "U8SetupState";
    U8SetupState();
};

class U8CheckRemoteLiveViewStatus final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className = "U8CheckRemoteLiveViewStatus";
    U8CheckRemoteLiveViewStatus();
};

class U8StartLiveViewReady final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = "U8StartLiveViewReady";
    U8StartLiveViewReady();
};

class U8DeviceReady final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = "U8DeviceReady";
    explicit U8DeviceReady(bool isShowDefaultScreen);
};

class U8LiveViewing final : public FlagshipLiveViewing {
public:
    static constexpr std::string_view className = "U8LiveViewing";
    U8LiveViewing();
};

class U8RecoveryCancellationLiveViewState final : public FlagshipRecoveryCancellationLiveViewState {
public:
    static constexpr std::string_view className = "U8RecoveryCancellationLiveViewState";
    U8RecoveryCancellationLiveViewState();
};

class U8Strategy final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // A new strategy in U8SetupState; nothing is sent until setup().
    static std::shared_ptr<U8Strategy> create();
    explicit U8Strategy(ConstructionKey);
};

} // namespace lumeport
