#pragma once

#include "camera/camera_not_connected_state.h"
#include "camera/camera_strategy.h"
#include "camera/corvane_camera_model.h"

#include <memory>

namespace lumeport {

// Builds the strategy of a camera model, and the one used while no camera
// is identified.
class CameraStrategyFactory {
public:
    virtual ~CameraStrategyFactory() = default;
    virtual std::shared_ptr<CameraStrategy> create(CorvaneCameraModel model) const = 0;
    virtual std::shared_ptr<CameraStrategy> createDefault() const = 0;
};

// The factory of this application. A model strategy is returned in its setup
// state with nothing sent yet; its first command leaves on setup().
class CameraStrategyCreator final : public CameraStrategyFactory {
public:
    CameraStrategyCreator() = default;
    // The not-connected strategies it makes show the other-application
    // screen while heldBy names a holder.
    explicit CameraStrategyCreator(CameraHoldReport heldBy) : heldBy_(std::move(heldBy)) {}

    std::shared_ptr<CameraStrategy> create(CorvaneCameraModel model) const override;
    // A new CameraNotConnectedStrategy.
    std::shared_ptr<CameraStrategy> createDefault() const override;

private:
    const CameraHoldReport heldBy_;
};

} // namespace lumeport
