#pragma once

#include "camera/family_states.h"

namespace lumeport {

// The reflex machine for cameras this application does not know, reflex or
// of no known line. It cannot tell which settings such a camera accepts, so
// it does not examine the answers to its setup commands or to switching
// application mode off: it goes on whatever the camera says.
// Its settings are its row of the family table (camera_family.h); the
// models that use it are in the model table (corvane_camera_model.cpp).
using RMountDefaultSetupState = SetupStateOf<CameraFamily::rMountDefault>;
using RMountDefaultCheckRemoteLiveViewStatus = CheckRemoteLiveViewStatusOf<CameraFamily::rMountDefault>;
using RMountDefaultStartLiveViewReady = StartLiveViewReadyOf<CameraFamily::rMountDefault>;
using RMountDefaultDeviceReady = DeviceReadyOf<CameraFamily::rMountDefault>;
using RMountDefaultLiveViewing = LiveViewingOf<CameraFamily::rMountDefault>;
using RMountDefaultStrategy = ModelStrategyOf<CameraFamily::rMountDefault>;

} // namespace lumeport
