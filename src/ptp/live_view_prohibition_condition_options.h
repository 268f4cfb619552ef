/*
 * Wraps a 32-bit mask in a small value type with set operations, so that flags can be tested and
 * combined without bare integers. Each named constant has exactly one bit set, and together they
 * cover bits 0 to 31, so every raw value can be spelled out as a list of names. The name table and
 * the two text functions build on contains(), while the hash specialization at the end lets the
 * type serve as a key in unordered containers. Everything but the text output is constexpr or
 * inline and needs no allocation.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lumeport {

// The reasons for which the camera refuses live view: a set of flags over
// one unsigned 32-bit value, one named member per bit.
struct LiveViewProhibitionConditionOptions {
    using Options = LiveViewProhibitionConditionOptions;

    // All the state there is. Any 32-bit value is valid, since each bit has a named member.
    std::uint32_t rawValue = 0;

    // Gives the empty set through the initializer of rawValue.
    constexpr LiveViewProhibitionConditionOptions() = default;
    // Explicit, so that a plain integer does not turn into a flag set unnoticed; a caller must
    // write the conversion out. In the initializer the inner rawValue is the parameter, which
    // hides the field of the same name.
    constexpr explicit LiveViewProhibitionConditionOptions(std::uint32_t rawValue) : rawValue(rawValue) {}

    // The members are only declared here because the struct is still incomplete inside its own
    // body and cannot yet hold constants of its own type. The values follow below the struct. A
    // new or renamed member must be changed in three places: here, in its definition and in the
    // name table.
    static const LiveViewProhibitionConditionOptions RecordingDestinationCF;
    static const LiveViewProhibitionConditionOptions ReservedBit1;
    static const LiveViewProhibitionConditionOptions SequenceError;
    static const LiveViewProhibitionConditionOptions ImageSensorCleaning;
    static const LiveViewProhibitionConditionOptions FullyPressedButtonError;
    static const LiveViewProhibitionConditionOptions MinimumApertureWarning;
    static const LiveViewProhibitionConditionOptions BulbError;
    static const LiveViewProhibitionConditionOptions CleaningMirrorUp;
    static const LiveViewProhibitionConditionOptions BatteryLebelLow;
    static const LiveViewProhibitionConditionOptions TTLError;
    static const LiveViewProhibitionConditionOptions ValidApertureRing;
    static const LiveViewProhibitionConditionOptions CPULensNotMounted;
    static const LiveViewProhibitionConditionOptions SDRAMImageExisting;
    static const LiveViewProhibitionConditionOptions MirrorMode;
    static const LiveViewProhibitionConditionOptions CardNotInserted;
    static const LiveViewProhibitionConditionOptions ShootingCommandProcessing;
    static const LiveViewProhibitionConditionOptions ExposureModeEffectMode;
    static const LiveViewProhibitionConditionOptions HighTemperature;
    static const LiveViewProhibitionConditionOptions CardProtected;
    static const LiveViewProhibitionConditionOptions CardError;
    static const LiveViewProhibitionConditionOptions CardUnformatted;
    static const LiveViewProhibitionConditionOptions SutterSuppedBulbTimeWarning;
    static const LiveViewProhibitionConditionOptions DuringMirrorUp;
    static const LiveViewProhibitionConditionOptions ReservedBit23;
    static const LiveViewProhibitionConditionOptions LensRetracting;
    static const LiveViewProhibitionConditionOptions ReservedBit25;
    static const LiveViewProhibitionConditionOptions ImageSaving;
    static const LiveViewProhibitionConditionOptions ReservedBit27;
    static const LiveViewProhibitionConditionOptions KMXVersionWarning;
    static const LiveViewProhibitionConditionOptions ReservedBit29;
    static const LiveViewProhibitionConditionOptions ReservedBit30;
    static const LiveViewProhibitionConditionOptions ExposureModeOtherThenPASM;

    // Differs from testing against an empty set: contains() is true for an empty argument whatever
    // is set here, and intersects() is false for it.
    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every flag of `other` is set here.
    constexpr bool contains(Options other) const { return (rawValue & other.rawValue) == other.rawValue; }
    // True when any flag of `other` is set here.
    constexpr bool intersects(Options other) const { return (rawValue & other.rawValue) != 0; }
    // Flags that are already set stay set, so inserting twice changes nothing.
    constexpr void insert(Options other) { rawValue |= other.rawValue; }
    // Clears only the bits set in the argument; bits that are not set here are ignored. Removing 6
    // (bits 1 and 2) from 5 (bits 0 and 2) leaves 1.
    constexpr void remove(Options other) { rawValue &= ~other.rawValue; }

    // The operators from here to the complement return a new set and leave both operands as they
    // are. With 5 and 6 as operands, union gives 7, intersection 4 and symmetric difference 3.
    constexpr Options operator|(Options other) const { return Options(rawValue | other.rawValue); }
    constexpr Options operator&(Options other) const { return Options(rawValue & other.rawValue); }
    constexpr Options operator^(Options other) const { return Options(rawValue ^ other.rawValue); }
    // Flips all 32 bits, reserved ones included, so the complement of the empty set contains every
    // member.
    constexpr Options operator~() const { return Options(~rawValue); }
    // The compound forms change this set in place and return it, so that calls can be chained.
    constexpr Options& operator|=(Options other) {
        rawValue |= other.rawValue;
        return *this;
    }
    constexpr Options& operator&=(Options other) {
        rawValue &= other.rawValue;
        return *this;
    }
    // Compares the raw values, the only field; the language derives the != operator from this one.
    constexpr bool operator==(const Options&) const = default;

    // The raw value in decimal and the text names of the members it
    // contains, in bit order:
    // LiveViewProhibitionConditionOptions(rawValue: 131072) ["HighTemperature"]
    std::string description() const;
};

// The declarations in the struct say const, and the definitions may add constexpr now that the
// type is complete. Being inline, they can sit in a header that several source files include
// without duplicate symbols.
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::RecordingDestinationCF{1u << 0};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ReservedBit1{1u << 1};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::SequenceError{1u << 2};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ImageSensorCleaning{1u << 3};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::FullyPressedButtonError{1u << 4};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::MinimumApertureWarning{1u << 5};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::BulbError{1u << 6};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::CleaningMirrorUp{1u << 7};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::BatteryLebelLow{1u << 8};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::TTLError{1u << 9};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ValidApertureRing{1u << 10};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::CPULensNotMounted{1u << 11};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::SDRAMImageExisting{1u << 12};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::MirrorMode{1u << 13};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::CardNotInserted{1u << 14};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ShootingCommandProcessing{1u << 15};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ExposureModeEffectMode{1u << 16};
// Bit 17 is 131072 in decimal, which is the number description() prints when this flag stands
// alone.
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::HighTemperature{1u << 17};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::CardProtected{1u << 18};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::CardError{1u << 19};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::CardUnformatted{1u << 20};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::SutterSuppedBulbTimeWarning{1u << 21};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::DuringMirrorUp{1u << 22};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ReservedBit23{1u << 23};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::LensRetracting{1u << 24};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ReservedBit25{1u << 25};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ImageSaving{1u << 26};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ReservedBit27{1u << 27};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::KMXVersionWarning{1u << 28};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ReservedBit29{1u << 29};
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ReservedBit30{1u << 30};
// The unsigned literal matters most here: 1u << 31 is 2147483648, which a signed 32-bit int cannot
// hold.
inline constexpr LiveViewProhibitionConditionOptions
    LiveViewProhibitionConditionOptions::ExposureModeOtherThenPASM{1u << 31};

// One row of the name table.
struct NamedLiveViewProhibitionConditionOptions {
    // Expected to hold a single bit; a row with several bits would be listed only when all of them
    // are set.
    LiveViewProhibitionConditionOptions member;
    // A view that owns no characters. The table fills it from string literals, which live as long
    // as the program; text with a shorter life would leave it dangling.
    std::string_view textName;
};

// Every member with its text name, in bit order.
extern const std::array<NamedLiveViewProhibitionConditionOptions, 32> kNamedLiveViewProhibitionConditionOptions;

// The text names of the members, in bit order, separated by ", "
// ("HighTemperature, BatteryLebelLow"); empty for no member.
std::string prohibitionConditionNames(LiveViewProhibitionConditionOptions options);

} // namespace lumeport

// Specialized outside the lumeport namespace because the primary template belongs to std. It has
// to be visible before the first unordered container keyed on this type is used.
template <>
struct std::hash<lumeport::LiveViewProhibitionConditionOptions> {
    // Hashes the same field that operator== compares, so equal sets get equal hashes, as unordered
    // containers require. A field added to the struct would have to be considered in both places.
    std::size_t operator()(const lumeport::LiveViewProhibitionConditionOptions& options) const noexcept {
        return std::hash<std::uint32_t>{}(options.rawValue);
    }
};
