/*
 * Decodes two one-byte on/off properties into separate types of the same shape, and renders each
 * as text.
 */
#include "ptp/live_view_status.h"

namespace lumeport {

namespace {
// Compared for equality, so 0 and 2 both read as off.
constexpr std::uint8_t kOn = 1;

std::string flagText(bool flag) { return flag ? "true" : "false"; }
} // namespace

std::shared_ptr<const CameraLiveViewStatus> CameraLiveViewStatus::fromReceiveData(ByteView data) {
    // Also rejects empty data, so that data[0] below exists.
    if (data.size() != propertyBytes) return nullptr;
    return std::make_shared<const CameraLiveViewStatus>(data[0] == kOn);
}

std::string CameraLiveViewStatus::description() const { return "isCameraLiveViewON: " + flagText(isCameraLiveViewON_); }

std::shared_ptr<const RemoteLiveViewStatus> RemoteLiveViewStatus::fromReceiveData(ByteView data) {
    if (data.size() != propertyBytes) return nullptr;
    return std::make_shared<const RemoteLiveViewStatus>(data[0] == kOn);
}

std::string RemoteLiveViewStatus::description() const { return "isRemoteLiveViewON: " + flagText(isRemoteLiveViewON_); }

} // namespace lumeport
