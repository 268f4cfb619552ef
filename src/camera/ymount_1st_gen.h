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

// The first-generation mirrorless machine. Application mode is switched by
// writing its device property; when the camera refuses fine-quality
// compression with a "not supported" kind of answer, setup asks for
// fine-size compression instead.
// Used for "Y 3", "Y 8", "Y 9" and "Y 30".

class YMount1stGenSetupState final : public FamilySetupState {
public:
    static constexpr std::string_view className = "YMount1stGenSetupState";
    YMount1stGenSetupState();

protected:
    // Compression: fine quality, or fine size when the camera does not know
    // fine quality.
    void runStep(SetupStep step, StepDone done) override;
};

class YMount1stGenCheckRemoteLiveViewStatus final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className = "YMount1stGenCheckRemoteLiveViewStatus";
    YMount1stGenCheckRemoteLiveViewStatus();
};

class YMount1stGenStartLiveViewReady final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = "YMount1stGenStartLiveViewReady";
    YMount1stGenStartLiveViewReady();
};

class YMount1stGenDeviceReady final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = "YMount1stGenDeviceReady";
    YMount1stGenDeviceReady();
};

class YMount1stGenLiveViewing final : public FamilyLiveViewing {
public:
    static constexpr std::string_view className = "YMount1stGenLiveViewing";
    YMount1stGenLiveViewing();
};

class YMount1stGenStrategy final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // A new strategy in YMount1stGenSetupState; nothing is sent until setup().
    static std::shared_ptr<YMount1stGenStrategy> create();
    explicit YMount1stGenStrategy(ConstructionKey);
};

} // namespace lumeport
