#pragma once

#include "camera/family_states.h"

namespace lumeport {

// The second-generation mirrorless machine, also used for unknown mirrorless
// cameras. Application mode is switched through the vendor operation;
// fine-quality compression is asked for once, and a camera that does not
// know it still completes setup.
// Its settings are its row of the family table (camera_family.h); the
// models that use it are in the model table (corvane_camera_model.cpp).
using YMount2ndGenSetupState = SetupStateOf<CameraFamily::yMount2ndGen>;
using YMount2ndGenCheckRemoteLiveViewStatus = CheckRemoteLiveViewStatusOf<CameraFamily::yMount2ndGen>;
using YMount2ndGenStartLiveViewReady = StartLiveViewReadyOf<CameraFamily::yMount2ndGen>;
using YMount2ndGenDeviceReady = DeviceReadyOf<CameraFamily::yMount2ndGen>;
using YMount2ndGenLiveViewing = LiveViewingOf<CameraFamily::yMount2ndGen>;
using YMount2ndGenStrategy = ModelStrategyOf<CameraFamily::yMount2ndGen>;

} // namespace lumeport
