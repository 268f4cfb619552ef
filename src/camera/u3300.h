#pragma once

#include "camera/family_check_remote_live_view_status.h"
#include "camera/family_device_ready.h"
#include "camera/family_live_viewing.h"
#include "camera/family_setup_state.h"
#include "camera/family_start_live_view_ready.h"
#include "camera/model_camera_strategy.h"

#include <memory>
#include <string_view>

namespace lumeport {

// The standard reflex machine of the "U3300": two-step setup with the VGA
// live image size, plain start command, plain live-view frames.
// Used for "U3300".

class U3300SetupState final : public FamilySetupState {
public:
    static constexpr std::string_view className = "U3300SetupState";
    U3300SetupState();
};

class U3300CheckRemoteLiveViewStatus final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className = "U3300CheckRemoteLiveViewStatus";
    U3300CheckRemoteLiveViewStatus();
};

class U3300StartLiveViewReady final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = "U3300StartLiveViewReady";
    U3300StartLiveViewReady();
};

class U3300DeviceReady final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = "U3300DeviceReady";
    U3300DeviceReady();
};

class U3300LiveViewing final : public FamilyLiveViewing {
public:
    static constexpr std::string_view className = "U3300LiveViewing";
    U3300LiveViewing();
};

class U3300Strategy final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // A new strategy in U3300SetupState; nothing is sent until setup().
    static std::shared_ptr<U3300Strategy> create();
    explicit U3300Strategy(ConstructionKey);
};

} // namespace lumeport
