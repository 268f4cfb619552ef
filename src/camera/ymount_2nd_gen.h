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

// The second-generation mirrorless machine. Application mode is switched
// through the vendor operation; fine-quality compression is asked for once,
// and a camera that does not know it still completes setup.
// Used for "Y 8_2", "Y 9_2" and every unknown mirrorless camera.

class YMount2ndGenSetupState final : public FamilySetupState {
public:
    static constexpr std::string_view className = "YMount2ndGenSetupState";
    YMount2ndGenSetupState();
};

class YMount2ndGenCheckRemoteLiveViewStatus final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className = "YMount2ndGenCheckRemoteLiveViewStatus";
    YMount2ndGenCheckRemoteLiveViewStatus();
};

class YMount2ndGenStartLiveViewReady final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = "YMount2ndGenStartLiveViewReady";
    YMount2ndGenStartLiveViewReady();
};

class YMount2ndGenDeviceReady final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = "YMount2ndGenDeviceReady";
    YMount2ndGenDeviceReady();
};

class YMount2ndGenLiveViewing final : public FamilyLiveViewing {
public:
    static constexpr std::string_view className = "YMount2ndGenLiveViewing";
    YMount2ndGenLiveViewing();
};

class YMount2ndGenStrategy final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // A new strategy in YMount2ndGenSetupState; nothing is sent until setup().
    static std::shared_ptr<YMount2ndGenStrategy> create();
    explicit YMount2ndGenStrategy(ConstructionKey);
};

} // namespace lumeport
