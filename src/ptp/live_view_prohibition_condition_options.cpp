/*
 * Holds the table that pairs each of the 32 flags with its text name, and two functions that walk
 * it to list the flags set in a value. Both walk from bit 0 upward, so the order of the rows is
 * the order of the names in the output.
 */
#include "ptp/live_view_prohibition_condition_options.h"

namespace lumeport {

// Text names are separate from the identifiers and may differ: ImageSensorCleaning reads
// "SensorCleaning", and reserved bits have a space. Keep 32 rows: a dropped row would still
// compile, leaving a last entry with value 0 and an empty name, and contains() is true for value
// 0, so that blank name would join every listing.
const std::array<NamedLiveViewProhibitionConditionOptions, 32> kNamedLiveViewProhibitionConditionOptions = {{
    {LiveViewProhibitionConditionOptions::RecordingDestinationCF, "RecordingDestinationCF"},
    {LiveViewProhibitionConditionOptions::ReservedBit1, "Reserved bit1"},
    {LiveViewProhibitionConditionOptions::SequenceError, "SequenceError"},
    {LiveViewProhibitionConditionOptions::ImageSensorCleaning, "SensorCleaning"},
    {LiveViewProhibitionConditionOptions::FullyPressedButtonError, "FullyPressedButtonError"},
    {LiveViewProhibitionConditionOptions::MinimumApertureWarning, "MinimumApertureWarning"},
    {LiveViewProhibitionConditionOptions::BulbError, "BulbError"},
    {LiveViewProhibitionConditionOptions::CleaningMirrorUp, "CleaningMirrorUp"},
    {LiveViewProhibitionConditionOptions::BatteryLebelLow, "BatteryLebelLow"},
    {LiveViewProhibitionConditionOptions::TTLError, "TTLError"},
    {LiveViewProhibitionConditionOptions::ValidApertureRing, "ValidApertureRing"},
    {LiveViewProhibitionConditionOptions::CPULensNotMounted, "CPULensNotMounted"},
    {LiveViewProhibitionConditionOptions::SDRAMImageExisting, "SDRAMImageExisting"},
    {LiveViewProhibitionConditionOptions::MirrorMode, "MirrorMode"},
    {LiveViewProhibitionConditionOptions::CardNotInserted, "CardNotInserted"},
    {LiveViewProhibitionConditionOptions::ShootingCommandProcessing, "ShootingCommandProcessing"},
    {LiveViewProhibitionConditionOptions::ExposureModeEffectMode, "ExposureModeEffectMode"},
    {LiveViewProhibitionConditionOptions::HighTemperature, "HighTemperature"},
    {LiveViewProhibitionConditionOptions::CardProtected, "CardProtected"},
    {LiveViewProhibitionConditionOptions::CardError, "CardError"},
    {LiveViewProhibitionConditionOptions::CardUnformatted, "CardUnformatted"},
    {LiveViewProhibitionConditionOptions::SutterSuppedBulbTimeWarning, "SutterSuppedBulbTimeWarning"},
    {LiveViewProhibitionConditionOptions::DuringMirrorUp, "DuringMirrorUp"},
    {LiveViewProhibitionConditionOptions::ReservedBit23, "Reserved bit23"},
    {LiveViewProhibitionConditionOptions::LensRetracting, "LensRetracting"},
    {LiveViewProhibitionConditionOptions::ReservedBit25, "Reserved bit25"},
    {LiveViewProhibitionConditionOptions::ImageSaving, "ImageSaving"},
    {LiveViewProhibitionConditionOptions::ReservedBit27, "Reserved bit27"},
    {LiveViewProhibitionConditionOptions::KMXVersionWarning, "KMXVersionWarning"},
    {LiveViewProhibitionConditionOptions::ReservedBit29, "Reserved bit29"},
    {LiveViewProhibitionConditionOptions::ReservedBit30, "Reserved bit30"},
    {LiveViewProhibitionConditionOptions::ExposureModeOtherThenPASM, "ExposureModeOtherThenPASM"},
}};

// Gives bare names for running text. For raw value 131328, which is 256 + 131072, bits 8 and 17
// match and the result is "BatteryLebelLow, HighTemperature".
std::string prohibitionConditionNames(LiveViewProhibitionConditionOptions options) {
    std::string names;
    for (const auto& [member, textName] : kNamedLiveViewProhibitionConditionOptions) {
        if (!options.contains(member)) continue;
        // The separator goes in front of every name but the first, so none trails at the end.
        if (!names.empty()) names += ", ";
        names += textName;
    }
    return names;
}

// Same walk as prohibitionConditionNames(), but with each name in quotes and the raw value in
// front. An empty set gives "LiveViewProhibitionConditionOptions(rawValue: 0) []".
std::string LiveViewProhibitionConditionOptions::description() const {
    std::string names;
    for (const auto& [member, textName] : kNamedLiveViewProhibitionConditionOptions) {
        if (!contains(member)) continue;
        if (!names.empty()) names += ", ";
        names += "\"";
        names += textName;
        names += "\"";
    }
    return "LiveViewProhibitionConditionOptions(rawValue: " + std::to_string(rawValue) + ") [" + names + "]";
}

} // namespace lumeport
