#pragma once

#include "camera/family_states.h"

namespace lumeport {

// A standard reflex machine: two-step setup (XGA), fine compression asked
// for with the start command, plain live-view frames.
// Its settings are its row of the family table (camera_family.h); the
// models that use it are in the model table (corvane_camera_model.cpp).
using U940SetupState = SetupStateOf<CameraFamily::u940>;
using U940CheckRemoteLiveViewStatus = CheckRemoteLiveViewStatusOf<CameraFamily::u940>;
using U940StartLiveViewReady = StartLiveViewReadyOf<CameraFamily::u940>;
using U940DeviceReady = DeviceReadyOf<CameraFamily::u940>;
using U940LiveViewing = LiveViewingOf<CameraFamily::u940>;
using U940Strategy = ModelStrategyOf<CameraFamily::u940>;

} // namespace lumeport
