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

// The standard reflex machine of the "U940": two-step setup (XGA), fine
// compression asked for with the start command, plain live-view frames.
// Used for "U940".

class U940SetupState final : public FamilySetupState {
public:
    static constexpr std::string_view className = "U940SetupState";
    U940SetupState();
};

class U940CheckRemoteLiveViewStatus final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className = "U940CheckRemoteLiveViewStatus";
    U940CheckRemoteLiveViewStatus();
};

class U940StartLiveViewReady final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = "U940StartLiveViewReady";
    U940StartLiveViewReady();
};

class U940DeviceReady final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = "U940DeviceReady";
    U940DeviceReady();
};

class U940LiveViewing final : public FamilyLiveViewing {
public:
    static constexpr std::string_view className = "U940LiveViewing";
    U940LiveViewing();
};

class U940Strategy final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // A new strategy in U940SetupState; nothing is sent until setup().
    static std::shared_ptr<U940Strategy> create();
    explicit U940Strategy(ConstructionKey);
};

} // namespace lumeport
