#pragma once

#include "camera/family_states.h"

namespace lumeport {

// A standard reflex machine: two-step setup (XGA), plain start command,
// plain live-view frames.
// Its settings are its row of the family table (camera_family.h); the
// models that use it are in the model table (corvane_camera_model.cpp).
using U410SetupState = SetupStateOf<CameraFamily::u410>;
using U410CheckRemoteLiveViewStatus = CheckRemoteLiveViewStatusOf<CameraFamily::u410>;
using U410StartLiveViewReady = StartLiveViewReadyOf<CameraFamily::u410>;
using U410DeviceReady = DeviceReadyOf<CameraFamily::u410>;
using U410LiveViewing = LiveViewingOf<CameraFamily::u410>;
using U410Strategy = ModelStrategyOf<CameraFamily::u410>;

} // namespace lumeport
