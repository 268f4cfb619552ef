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

// The standard reflex machine of the "U410": two-step setup (XGA), plain
// start command, plain live-view frames.
// Used for "U410".

class U410SetupState final : public FamilySetupState {
public:
    static constexpr std::string_view className = "U410SetupState";
    U410SetupState();
};

class U410CheckRemoteLiveViewStatus final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className = "U410CheckRemoteLiveViewStatus";
    U410CheckRemoteLiveViewStatus();
};

class U410StartLiveViewReady final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = "U410StartLiveViewReady";
    U410StartLiveViewReady();
};

class U410DeviceReady final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = "U410DeviceReady";
    U410DeviceReady();
};

class U410LiveViewing final : public FamilyLiveViewing {
public:
    static constexpr std::string_view className = "U410LiveViewing";
    U410LiveViewing();
};

class U410Strategy final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // A new strategy in U410SetupState; nothing is sent until setup().
    static std::shared_ptr<U410Strategy> create();
    explicit U410Strategy(ConstructionKey);
};

} // namespace lumeport
