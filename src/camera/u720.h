#pragma once

#include "camera/family_states.h"

namespace lumeport {

// A flagship reflex machine, the same as the U8 machine but for its names.
// Its settings are its row of the family table (camera_family.h); the
// models that use it are in the model table (corvane_camera_model.cpp).
using U720SetupState = SetupStateOf<CameraFamily::u720>;
using U720CheckRemoteLiveViewStatus = CheckRemoteLiveViewStatusOf<CameraFamily::u720>;
using U720StartLiveViewReady = StartLiveViewReadyOf<CameraFamily::u720>;
using U720DeviceReady = DeviceReadyOf<CameraFamily::u720>;
using U720LiveViewing = LiveViewingOf<CameraFamily::u720>;
using U720RecoveryCancellationLiveViewState = RecoveryCancellationLiveViewStateOf<CameraFamily::u720>;
using U720Strategy = ModelStrategyOf<CameraFamily::u720>;

} // namespace lumeport
