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

// The reflex machine for cameras this application does not know. It cannot
// tell which settings such a camera accepts, so it does not examine the
// answers to its setup commands or to switching application mode off: it
// goes on whatever the camera says.
// Used for unknown reflex cameras and cameras of no known line.

class RMountDefaultSetupState final : public FamilySetupState {
public:
    static constexpr std::string_view className = "RMountDefaultSetupState";
    RMountDefaultSetupState();
};

class RMountDefaultCheckRemoteLiveViewStatus final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className = "RMountDefaultCheckRemoteLiveViewStatus";
    RMountDefaultCheckRemoteLiveViewStatus();
};

class RMountDefaultStartLiveViewReady final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = "RMountDefaultStartLiveViewReady";
    RMountDefaultStartLiveViewReady();
};

class RMountDefaultDeviceReady final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = "RMountDefaultDeviceReady";
    RMountDefaultDeviceReady();
};

class RMountDefaultLiveViewing final : public FamilyLiveViewing {
public:
    static constexpr std::string_view className = "RMountDefaultLiveViewing";
    RMountDefaultLiveViewing();
};

class RMountDefaultStrategy final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // A new strategy in RMountDefaultSetupState; nothing is sent until setup().
    static std::shared_ptr<RMountDefaultStrategy> create();
    explicit RMountDefaultStrategy(ConstructionKey);
};

} // namespace lumeport
