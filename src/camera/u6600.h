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

// The standard reflex machine of the "U6600": two-step setup (XGA), fine
// compression asked for with the start command, plain live-view frames.
// Used for "U6600".

class U6600SetupState final : public FamilySetupState {
public:
    static constexpr std::string_view className = "U6600SetupState";
    U6600SetupState();
};

class U6600CheckRemoteLiveViewStatus final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className = "U6600CheckRemoteLiveViewStatus";
    U6600CheckRemoteLiveViewStatus();
};

class U6600StartLiveViewReady final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = "U6600StartLiveViewReady";
    U6600StartLiveViewReady();
};

class U6600DeviceReady final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = "U6600DeviceReady";
    U6600DeviceReady();
};

class U6600LiveViewing final : public FamilyLiveViewing {
public:
    static constexpr std::string_view className = "U6600LiveViewing";
    U6600LiveViewing();
};

class U6600Strategy final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // A new strategy in U6600SetupState; nothing is sent until setup().
    static std::shared_ptr<U6600Strategy> create();
    explicit U6600Strategy(ConstructionKey);
};

} // namespace lumeport
