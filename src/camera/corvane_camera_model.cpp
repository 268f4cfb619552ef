#include "camera/corvane_camera_model.h"

namespace lumeport {

namespace {

using enum CorvaneCameraModel;
using Family = CameraFamily;

struct ModelEntry {
    CorvaneCameraModel model;
    std::string_view raw;
    CameraFamily family;
    // The catch-alls: no camera reports their raw value.
    bool isCatchAll = false;
};

// The model table, in declaration order, so that kModels[i].model ==
// allCorvaneCameraModels()[i]. An unknown mirrorless camera is taken to be of
// the current generation; an unknown reflex camera, or one of no known line,
// gets the default reflex machine.
constexpr std::array<ModelEntry, kCorvaneCameraModelCount> kModels{{
    {y3, "Y 3", Family::yMount1stGen},
    {y8, "Y 8", Family::yMount1stGen},
    {y9, "Y 9", Family::yMount1stGen},
    {y30, "Y 30", Family::yMount1stGen},
    {y8_2, "Y 8_2", Family::yMount2ndGen},
    {y9_2, "Y 9_2", Family::yMount2ndGen},
    {u8, "U8", Family::u8},
    {u940, "U940", Family::u940},
    {u720, "U720", Family::u720},
    {u410, "U410", Family::u410},
    {u6600, "U6600", Family::u6600},
    {u3300, "U3300", Family::u3300},
    {otherYMountCamera, "OtherYMountCamera", Family::yMount2ndGen, true},
    {otherRMountCamera, "OtherRMountCamera", Family::rMountDefault, true},
    {otherCamera, "OtherCamera", Family::rMountDefault, true},
}};

constexpr std::array<CorvaneCameraModel, kCorvaneCameraModelCount> makeAllModels() {
    std::array<CorvaneCameraModel, kCorvaneCameraModelCount> models{};
    for (std::size_t i = 0; i < kModels.size(); ++i) models[i] = kModels[i].model;
    return models;
}

constexpr std::array<CorvaneCameraModel, kCorvaneCameraModelCount> kAllModels = makeAllModels();

// Unknown models of the two lines are told apart by the first character of
// their line's model strings: that of "Y 3" for mirrorless, of "U8" for reflex.
constexpr char kMirrorlessInitial = kModels[0].raw[0];
constexpr char kReflexInitial = kModels[6].raw[0];

} // namespace

const std::array<CorvaneCameraModel, kCorvaneCameraModelCount>& allCorvaneCameraModels() { return kAllModels; }

std::string_view rawValue(CorvaneCameraModel model) {
    for (const auto& entry : kModels) {
        if (entry.model == model) return entry.raw;
    }
    return {};
}

CameraFamily cameraFamily(CorvaneCameraModel model) {
    for (const auto& entry : kModels) {
        if (entry.model == model) return entry.family;
    }
    return Family::rMountDefault;
}

std::vector<std::string_view> cameraModelStrings() {
    std::vector<std::string_view> strings;
    for (const auto& entry : kModels) {
        if (!entry.isCatchAll) strings.push_back(entry.raw);
    }
    return strings;
}

CorvaneCameraModel corvaneCameraModelFromRawValue(std::string_view modelString) {
    for (const auto& entry : kModels) {
        if (entry.raw == modelString) return entry.model;
    }
    if (!modelString.empty() && modelString.front() == kMirrorlessInitial) return otherYMountCamera;
    if (!modelString.empty() && modelString.front() == kReflexInitial) return otherRMountCamera;
    return otherCamera;
}

} // namespace lumeport
