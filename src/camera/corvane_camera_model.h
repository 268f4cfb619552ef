#pragma once

#include "camera/camera_family.h"

#include <array>
#include <string_view>
#include <vector>

namespace lumeport {

// The camera models the application knows, plus three catch-alls for
// cameras of the maker whose model string matches none of them.
enum class CorvaneCameraModel {
    y3,
    y8,
    y9,
    y30,
    y8_2,
    y9_2,
    u8,
    u940,
    u720,
    u410,
    u6600,
    u3300,
    otherYMountCamera,
    otherRMountCamera,
    otherCamera,
};

inline constexpr std::size_t kCorvaneCameraModelCount = 15;

// Every model, in declaration order.
const std::array<CorvaneCameraModel, kCorvaneCameraModelCount>& allCorvaneCameraModels();

// The model string the camera reports for this model ("Y 8_2", "U940", ...).
std::string_view rawValue(CorvaneCameraModel model);

// The state-machine family that drives the model.
CameraFamily cameraFamily(CorvaneCameraModel model);

// The model strings real cameras report, in declaration order: the raw
// values of every model but the three catch-alls, whose raw values no
// camera reports (the simulator offers these).
std::vector<std::string_view> cameraModelStrings();

// The model for a DeviceInfo model string. An exact (case-sensitive, whole
// string) match of a raw value gives that model; otherwise a string that
// begins like the mirrorless model strings is an unknown mirrorless camera,
// one that begins like the reflex model strings an unknown reflex camera,
// and anything else a camera of no known line. Never fails.
CorvaneCameraModel corvaneCameraModelFromRawValue(std::string_view modelString);

} // namespace lumeport
