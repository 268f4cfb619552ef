#pragma once

#include "ptp/byte_buffer.h"
#include "ptp/ptp_receive_data.h"

#include <cstddef>
#include <memory>
#include <string>

namespace lumeport {

// Whether the camera's own live view is on (device property 0xD1B8).
class CameraLiveViewStatus final : public PTPReceiveData {
public:
    explicit CameraLiveViewStatus(bool isCameraLiveViewON) : isCameraLiveViewON_(isCameraLiveViewON) {}

    // Exactly one byte; the flag is on only for the value 1. Absent for any
    // other length.
    static std::shared_ptr<const CameraLiveViewStatus> fromReceiveData(ByteView data);

    bool isCameraLiveViewON() const { return isCameraLiveViewON_; }
    // "isCameraLiveViewON: true" or "... false"
    std::string description() const override;

private:
    static constexpr std::size_t propertyBytes = 1;
    bool isCameraLiveViewON_;
};

// Whether remote live view is on (device property 0xD1A2).
class RemoteLiveViewStatus final : public PTPReceiveData {
public:
    explicit RemoteLiveViewStatus(bool isRemoteLiveViewON) : isRemoteLiveViewON_(isRemoteLiveViewON) {}

    // Exactly one byte; the flag is on only for the value 1. Absent for any
    // other length.
    static std::shared_ptr<const RemoteLiveViewStatus> fromReceiveData(ByteView data);

    bool isRemoteLiveViewON() const { return isRemoteLiveViewON_; }
    // "isRemoteLiveViewON: true" or "... false"
    std::string description() const override;

private:
    static constexpr std::size_t propertyBytes = 1;
    bool isRemoteLiveViewON_;
};

} // namespace lumeport
