#pragma once

#include "camera/family_states.h"

namespace lumeport {

// A flagship reflex machine. When the camera drops out of remote live view
// without any prohibition, it waits in its recovery state (showing black)
// until the camera's own live view is on again.
// Its settings are its row of the family table (camera_family.h); the
// models that use it are in the model table (corvane_camera_model.cpp).
using U8SetupState = SetupStateOf<CameraFamily::u8>;
using U8CheckRemoteLiveViewStatus = CheckRemoteLiveViewStatusOf<CameraFamily::u8>;
using U8StartLiveViewReady = StartLiveViewReadyOf<CameraFamily::u8>;
using U8DeviceReady = DeviceReadyOf<CameraFamily::u8>;
using U8LiveViewing = LiveViewingOf<CameraFamily::u8>;
using U8RecoveryCancellationLiveViewState = RecoveryCancellationLiveViewStateOf<CameraFamily::u8>;
using U8Strategy = ModelStrategyOf<CameraFamily::u8>;

} // namespace lumeport
