#pragma once

namespace lumeport {

// The background application's files in its runtime folder
// (applicationRuntimeFolder()).
inline constexpr const char* kInstanceLockFileName = "instance.lock";
inline constexpr const char* kStatusFileName = "status.json";
// The executable name an instance runs as.
inline constexpr const char* kApplicationProgramName = "corvane-lumeport";

} // namespace lumeport
