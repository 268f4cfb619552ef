/*
 * Turns a camera's device information into a model by its model string alone.
 */
#include "camera/device_info_camera_model.h"

namespace lumeport {

CorvaneCameraModel cameraModel(const DeviceInfo& deviceInfo) {
    return corvaneCameraModelFromRawValue(deviceInfo.model());
}

} // namespace lumeport
