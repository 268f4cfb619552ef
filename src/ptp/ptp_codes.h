#pragma once

#include <cstdint>
#include <string_view>

namespace lumeport {

// Operation codes the application sends: three standard PTP operations and
// the camera's vendor operations.
namespace PTPOperationCode {
inline constexpr std::uint16_t GetDeviceInfo = 0x1001;
inline constexpr std::uint16_t OpenSession = 0x1002;
inline constexpr std::uint16_t CloseSession = 0x1003;
inline constexpr std::uint16_t GetDevicePropValue = 0x1015;
inline constexpr std::uint16_t SetDevicePropValue = 0x1016;
inline constexpr std::uint16_t DeviceReady = 0x90C8;
inline constexpr std::uint16_t StartLiveView = 0x9201;
inline constexpr std::uint16_t EndLiveView = 0x9202;
inline constexpr std::uint16_t GetLiveViewImage = 0x9203;
inline constexpr std::uint16_t GetLiveViewImageEx = 0x9428;
inline constexpr std::uint16_t ChangeApplicationMode = 0x9435;
} // namespace PTPOperationCode

// "GetDevicePropValue" for 0x1015; "Unknown" for codes this system never sends.
std::string_view ptpOperationName(std::uint16_t code);

// Vendor device properties the application reads or writes.
namespace PTPDevicePropertyCode {
inline constexpr std::uint16_t RemoteLiveViewStatus = 0xD1A2;
inline constexpr std::uint16_t LiveViewProhibitionCondition = 0xD1A4;
inline constexpr std::uint16_t LiveViewImageSize = 0xD1AC;
inline constexpr std::uint16_t CameraLiveViewStatus = 0xD1B8;
inline constexpr std::uint16_t LiveViewImageCompression = 0xD1BC;
inline constexpr std::uint16_t ApplicationMode = 0xD1F0;
} // namespace PTPDevicePropertyCode

// Values the application writes to those properties.
namespace PTPDevicePropertyValue {
inline constexpr std::uint8_t LiveViewImageSizeVGA = 0x02;
inline constexpr std::uint8_t LiveViewImageSizeXGA = 0x03;
inline constexpr std::uint8_t LiveViewImageCompressionFineSize = 0x04;
inline constexpr std::uint8_t LiveViewImageCompressionFineQuality = 0x05;
inline constexpr std::uint8_t ApplicationModeOff = 0x00;
inline constexpr std::uint8_t ApplicationModeOn = 0x01;
} // namespace PTPDevicePropertyValue

} // namespace lumeport
