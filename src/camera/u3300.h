#pragma once

#include "camera/family_states.h"

namespace lumeport {

// A standard reflex machine with the smaller live image: two-step setup
// (VGA), plain start command, plain live-view frames.
// Its settings are its row of the family table (camera_family.h); the
// models that use it are in the model table (corvane_camera_model.cpp).
using U3300SetupState = SetupStateOf<CameraFamily::u3300>;
using U3300CheckRemoteLiveViewStatus = CheckRemoteLiveViewStatusOf<CameraFamily::u3300>;
using U3300StartLiveViewReady = StartLiveViewReadyOf<CameraFamily::u3300>;
using U3300DeviceReady = DeviceReadyOf<CameraFamily::u3300>;
using U3300LiveViewing = LiveViewingOf<CameraFamily::u3300>;
using U3300Strategy = ModelStrategyOf<CameraFamily::u3300>;

} // namespace lumeport
