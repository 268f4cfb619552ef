#include "camera/corvane_camera_model.h"

namespace lumeport {

namespace {

struct ModelEntry {
    CorvaneCameraModel model;
    std::string_view raw;
};

// In declaration order, so that kModels[i].model == allCorvaneCameraModels()[i].
constexpr std::array<ModelEntry, kCorvaneCameraModelCount> kModels{{
    {CorvaneCameraModel::y3, "Y 3"},
    {CorvaneCameraModel::y8, "Y 8"},
    {CorvaneCameraModel::y9, "Y 9"},
    {CorvaneCameraModel::y30, "Y 30"},
    {CorvaneCameraModel::y8_2, "Y 8_2"},
    {CorvaneCameraModel::y9_2, "Y 9_2"},
    {CorvaneCameraModel::u8, "U8"},
    {CorvaneCameraModel::u940, "U940"},
    {CorvaneCameraModel::u720, "U720"},
    {CorvaneCameraModel::u410, "U410"},
    {CorvaneCameraModel::u6600, "U6600"},
    {CorvaneCameraModel::u3300, "U3300"},
    {CorvaneCameraModel::otherYMountCamera, "OtherYMountCamera"},
    {CorvaneCameraModel::otherRMountCamera, "OtherRMountCamera"},
    {CorvaneCameraModel::otherCamera, "OtherCamera"},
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

CorvaneCameraModel corvaneCameraModelFromRawValue(std::string_view modelString) {
    for (const auto& entry : kModels) {
        if (entry.raw == modelString) return entry.model;
    }
    if (!modelString.empty() && modelString.front() == kMirrorlessInitial) return CorvaneCameraModel::otherYMountCamera;
    if (!modelString.empty() && modelString.front() == kReflexInitial) return CorvaneCameraModel::otherRMountCamera;
    return CorvaneCameraModel::otherCamera;
}

} // namespace lumeport
