#pragma once

#include "camera/family_states.h"

namespace lumeport {

// A standard reflex machine: two-step setup (XGA), fine compression asked
// for with the start command, plain live-view frames.
// Its settings are its row of the family table (camera_family.h); the
// models that use it are in the model table (corvane_camera_model.cpp).
using U6600SetupState = SetupStateOf<CameraFamily::u6600>;
using U6600CheckRemoteLiveViewStatus = CheckRemoteLiveViewStatusOf<CameraFamily::u6600>;
using U6600StartLiveViewReady = StartLiveViewReadyOf<CameraFamily::u6600>;
using U6600DeviceReady = DeviceReadyOf<CameraFamily::u6600>;
using U6600LiveViewing = LiveViewingOf<CameraFamily::u6600>;
using U6600Strategy = ModelStrategyOf<CameraFamily::u6600>;

} // namespace lumeport
