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

// The flagship reflex machine of the "U720"; it behaves exactly as that of
// the "U8".
// Used for "U720".

class U720SetupState final : public FamilySetupState {
public:
    static constexpr std::string_view className = "U720SetupState";
    U720SetupState();
};

class U720CheckRemoteLiveViewStatus final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className = "U720CheckRemoteLiveViewStatus";
    U720CheckRemoteLiveViewStatus();
};

class U720StartLiveViewReady final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = "U720StartLiveViewReady";
    U720StartLiveViewReady();
};

class U720DeviceReady final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = "U720DeviceReady";
    explicit U720DeviceReady(bool isShowDefaultScreen);
};

class U720LiveViewing final : public FlagshipLiveViewing {
public:
    static constexpr std::string_view className = "U720LiveViewing";
    U720LiveViewing();
};

class U720RecoveryCancellationLiveViewState final : public FlagshipRecoveryCancellationLiveViewState {
public:
    static constexpr std::string_view className = "U720RecoveryCancellationLiveViewState";
    U720RecoveryCancellationLiveViewState();
};

class U720Strategy final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // A new strategy in U720SetupState; nothing is sent until setup().
    static std::shared_ptr<U720Strategy> create();
    explicit U720Strategy(ConstructionKey);
};

} // namespace lumeport
