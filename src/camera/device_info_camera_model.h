#pragma once

#include "camera/corvane_camera_model.h"
#include "ptp/device_info.h"

namespace lumeport {

// The camera model of a DeviceInfo: its model string mapped with
// corvaneCameraModelFromRawValue (never fails).
CorvaneCameraModel cameraModel(const DeviceInfo& deviceInfo);

} // namespace lumeport
