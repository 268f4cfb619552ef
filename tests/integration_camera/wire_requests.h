/*
 * Spells requests exactly as SimOperation::request() builds them, so a test can compare a log
 * entry with a constant by plain string equality.
 */
#pragma once

#include <string>

namespace lumeport::testing {

// The requests of this system as the simulator logs them: operation code,
// parameters, "=" and the data-out bytes.
inline const std::string kModeOnProperty = "0x1016 0xD1F0 =01";
inline const std::string kModeOffProperty = "0x1016 0xD1F0 =00";
inline const std::string kModeOnOperation = "0x9435 0x1";
inline const std::string kModeOffOperation = "0x9435 0x0";
inline const std::string kSizeXGA = "0x1016 0xD1AC =03";
inline const std::string kSizeVGA = "0x1016 0xD1AC =02";
inline const std::string kFineQuality = "0x1016 0xD1BC =05";
inline const std::string kRemoteCheck = "0x1015 0xD1A2";
inline const std::string kProhibitionCheck = "0x1015 0xD1A4";
inline const std::string kStart = "0x9201";
// kStart is the beginning of this text, but whole strings are compared, so neither matches the
// other.
inline const std::string kStartFine = "0x9201 0x0 0x2";
inline const std::string kDeviceReady = "0x90C8";
// Without parameters the request equals its operation code, so this also compares with
// SimOperation::code.
inline const std::string kFrameEx = "0x9428";
inline const std::string kFrame = "0x9203";
inline const std::string kEndLiveView = "0x9202";
inline const std::string kOpenSession = "0x1002 0x1";
inline const std::string kGetDeviceInfo = "0x1001";
inline const std::string kCloseSession = "0x1003";

} // namespace lumeport::testing
