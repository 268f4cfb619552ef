#pragma once

#include <cstdint>

namespace lumeport {

// The class requests of the USB still-image class (bRequest, to the
// interface) and the codes they carry.
namespace StillImageClass {
inline constexpr std::uint8_t kCancelRequest = 0x64;
inline constexpr std::uint8_t kGetExtendedEventData = 0x65;
inline constexpr std::uint8_t kDeviceReset = 0x66;
inline constexpr std::uint8_t kGetDeviceStatus = 0x67;
// The code in the data stage of Cancel Request, before the transaction ID.
inline constexpr std::uint16_t kCancelCode = 0x4001;
inline constexpr std::uint16_t kStatusOK = 0x2001;
inline constexpr std::uint16_t kStatusBusy = 0x2019;
} // namespace StillImageClass

} // namespace lumeport
