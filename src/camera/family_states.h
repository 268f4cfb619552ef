#pragma once

#include "camera/camera_family.h"
#include "camera/family_check_remote_live_view_status.h"
#include "camera/family_device_ready.h"
#include "camera/family_live_viewing.h"
#include "camera/family_setup_state.h"
#include "camera/family_start_live_view_ready.h"
#include "camera/flagship_live_viewing.h"
#include "camera/flagship_recovery_cancellation_live_view_state.h"
#include "camera/live_view_family.h"
#include "camera/model_camera_strategy.h"

#include <array>
#include <memory>
#include <string_view>
#include <type_traits>

// The states and the strategy of every family, as templates over the family:
// each is one of the shared state classes with the family's record and its
// class name ("U940" + "DeviceReady"). The named classes of a family are
// aliases of these (see u940.h and its neighbours).

namespace lumeport {

namespace family_names {

// The class name of family F's class with the given role, as a string with
// static storage: the family's prefix followed by the role.
template <CameraFamily F, const std::string_view& Role>
struct ClassName {
    static constexpr std::string_view prefix = liveViewFamilySettings(F).prefix;
    static constexpr std::array<char, prefix.size() + Role.size()> chars = [] {
        std::array<char, prefix.size() + Role.size()> joined{};
        for (std::size_t i = 0; i < prefix.size(); ++i) joined[i] = prefix[i];
        for (std::size_t i = 0; i < Role.size(); ++i) joined[prefix.size() + i] = Role[i];
        return joined;
    }();
    static constexpr std::string_view value{chars.data(), chars.size()};
};

inline constexpr std::string_view kSetupState = "SetupState";
inline constexpr std::string_view kCheckRemoteLiveViewStatus = "CheckRemoteLiveViewStatus";
inline constexpr std::string_view kStartLiveViewReady = "StartLiveViewReady";
inline constexpr std::string_view kDeviceReady = "DeviceReady";
inline constexpr std::string_view kLiveViewing = "LiveViewing";
inline constexpr std::string_view kRecovery = "RecoveryCancellationLiveViewState";
inline constexpr std::string_view kStrategy = "Strategy";

} // namespace family_names

template <CameraFamily F>
const LiveViewFamily& liveViewFamily();

template <CameraFamily F>
class SetupStateOf final : public FamilySetupState {
public:
    static constexpr std::string_view className = family_names::ClassName<F, family_names::kSetupState>::value;
    SetupStateOf() : FamilySetupState(liveViewFamily<F>(), className) {}
};

template <CameraFamily F>
class CheckRemoteLiveViewStatusOf final : public FamilyCheckRemoteLiveViewStatus {
public:
    static constexpr std::string_view className =
        family_names::ClassName<F, family_names::kCheckRemoteLiveViewStatus>::value;
    CheckRemoteLiveViewStatusOf() : FamilyCheckRemoteLiveViewStatus(liveViewFamily<F>(), className) {}
};

template <CameraFamily F>
class StartLiveViewReadyOf final : public FamilyStartLiveViewReady {
public:
    static constexpr std::string_view className = family_names::ClassName<F, family_names::kStartLiveViewReady>::value;
    explicit StartLiveViewReadyOf(WaitingScreen screen = WaitingScreen::defaultScreen)
        : FamilyStartLiveViewReady(liveViewFamily<F>(), className, screen) {}
};

// Shows the default screen unless made with another waiting screen; the
// flagship families make it with isShowDefaultScreen false (black).
template <CameraFamily F>
class DeviceReadyOf final : public FamilyDeviceReady {
public:
    static constexpr std::string_view className = family_names::ClassName<F, family_names::kDeviceReady>::value;
    explicit DeviceReadyOf(WaitingScreen screen = WaitingScreen::defaultScreen)
        : FamilyDeviceReady(liveViewFamily<F>(), className, screen) {}
    explicit DeviceReadyOf(bool isShowDefaultScreen)
        : DeviceReadyOf(isShowDefaultScreen ? WaitingScreen::defaultScreen : WaitingScreen::black) {}
};

// The viewing state of a family's shape: the flagship shape asks for the
// remote-live-view status when the camera leaves live view.
template <CameraFamily F>
using LiveViewingShape = std::conditional_t<liveViewFamilySettings(F).shape == FamilyShape::flagshipReflex,
                                            FlagshipLiveViewing, FamilyLiveViewing>;

template <CameraFamily F>
class LiveViewingOf final : public LiveViewingShape<F> {
    using Shape = LiveViewingShape<F>;

public:
    static constexpr std::string_view className = family_names::ClassName<F, family_names::kLiveViewing>::value;
    LiveViewingOf() : Shape(liveViewFamily<F>(), className) {}
};

template <CameraFamily F>
class RecoveryCancellationLiveViewStateOf final : public FlagshipRecoveryCancellationLiveViewState {
    static_assert(liveViewFamilySettings(F).shape == FamilyShape::flagshipReflex,
                  "only the flagship shape has a recovery state");

public:
    static constexpr std::string_view className = family_names::ClassName<F, family_names::kRecovery>::value;
    RecoveryCancellationLiveViewStateOf() : FlagshipRecoveryCancellationLiveViewState(liveViewFamily<F>(), className) {}
};

// A new strategy is in the family's setup state; nothing is sent until setup().
template <CameraFamily F>
class ModelStrategyOf final : public ModelCameraStrategy {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    static constexpr std::string_view className = family_names::ClassName<F, family_names::kStrategy>::value;
    static std::shared_ptr<ModelStrategyOf> create() {
        return adoptInitialState(std::make_shared<ModelStrategyOf>(ConstructionKey{}));
    }
    explicit ModelStrategyOf(ConstructionKey) : ModelCameraStrategy(std::make_shared<SetupStateOf<F>>()) {}
};

// The record of family F: its row of the family table and the makers of its
// own states. One object per family, made on first use.
template <CameraFamily F>
const LiveViewFamily& liveViewFamily() {
    static const LiveViewFamily family{
        liveViewFamilySettings(F),
        []() -> std::shared_ptr<LiveViewState> { return std::make_shared<CheckRemoteLiveViewStatusOf<F>>(); },
        [](WaitingScreen screen) -> std::shared_ptr<LiveViewState> {
            return std::make_shared<StartLiveViewReadyOf<F>>(screen);
        },
        [](WaitingScreen screen) -> std::shared_ptr<LiveViewState> {
            return std::make_shared<DeviceReadyOf<F>>(screen);
        },
        []() -> std::shared_ptr<LiveViewState> { return std::make_shared<LiveViewingOf<F>>(); },
        []() -> std::shared_ptr<LiveViewState> {
            if constexpr (liveViewFamilySettings(F).shape == FamilyShape::flagshipReflex) {
                return std::make_shared<RecoveryCancellationLiveViewStateOf<F>>();
            } else {
                return nullptr;
            }
        },
    };
    return family;
}

} // namespace lumeport
