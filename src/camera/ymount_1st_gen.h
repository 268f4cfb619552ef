#pragma once

#include "camera/family_states.h"

namespace lumeport {

// The first-generation mirrorless machine. Application mode is switched by
// writing its device property; when the camera refuses fine-quality
// compression with a "not supported" kind of answer, setup asks for
// fine-size compression instead.
// Its settings are its row of the family table (camera_family.h); the
// models that use it are in the model table (corvane_camera_model.cpp).
using YMount1stGenSetupState = SetupStateOf<CameraFamily::yMount1stGen>;
using YMount1stGenCheckRemoteLiveViewStatus = CheckRemoteLiveViewStatusOf<CameraFamily::yMount1stGen>;
using YMount1stGenStartLiveViewReady = StartLiveViewReadyOf<CameraFamily::yMount1stGen>;
using YMount1stGenDeviceReady = DeviceReadyOf<CameraFamily::yMount1stGen>;
using YMount1stGenLiveViewing = LiveViewingOf<CameraFamily::yMount1stGen>;
using YMount1stGenStrategy = ModelStrategyOf<CameraFamily::yMount1stGen>;

} // namespace lumeport
