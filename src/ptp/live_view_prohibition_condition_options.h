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

    std::uint32_t rawValue = 0;

    constexpr LiveViewProhibitionConditionOptions() = default;
    constexpr explicit LiveViewProhibitionConditionOptions(std::uint32_t rawValue) : rawValue(rawValue) {}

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

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every flag of `other` is set here.
    constexpr bool contains(Options other) const { return (rawValue & other.rawValue) == other.rawValue; }
    // True when any flag of `other` is set here.
    constexpr bool intersects(Options other) const { return (rawValue & other.rawValue) != 0; }
    constexpr void insert(Options other) { rawValue |= other.rawValue; }
    constexpr void remove(Options other) { rawValue &= ~other.rawValue; }

    constexpr Options operator|(Options other) const { return Options(rawValue | other.rawValue); }
    constexpr Options operator&(Options other) const { return Options(rawValue & other.rawValue); }
    constexpr Options operator^(Options other) const { return Options(rawValue ^ other.rawValue); }
    constexpr Options operator~() const { return Options(~rawValue); }
    constexpr Options& operator|=(Options other) { rawValue |= other.rawValue; return *this; }
    constexpr Options& operator&=(Options other) { rawValue &= other.rawValue; return *this; }
    constexpr bool operator==(const Options&) const = default;

    // The raw value in decimal and the text names of the members it
    // contains, in bit order:
    // LiveViewProhibitionConditionOptions(rawValue: 131072) ["HighTemperature"]
    std::string description() const;
};

inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::RecordingDestinationCF{0x00000001u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ReservedBit1{0x00000002u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::SequenceError{0x00000004u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ImageSensorCleaning{0x00000008u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::FullyPressedButtonError{0x00000010u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::MinimumApertureWarning{0x00000020u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::BulbError{0x00000040u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::CleaningMirrorUp{0x00000080u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::BatteryLebelLow{0x00000100u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::TTLError{0x00000200u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ValidApertureRing{0x00000400u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::CPULensNotMounted{0x00000800u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::SDRAMImageExisting{0x00001000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::MirrorMode{0x00002000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::CardNotInserted{0x00004000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ShootingCommandProcessing{0x00008000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ExposureModeEffectMode{0x00010000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::HighTemperature{0x00020000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::CardProtected{0x00040000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::CardError{0x00080000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::CardUnformatted{0x00100000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::SutterSuppedBulbTimeWarning{0x00200000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::DuringMirrorUp{0x00400000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ReservedBit23{0x00800000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::LensRetracting{0x01000000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ReservedBit25{0x02000000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ImageSaving{0x04000000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ReservedBit27{0x08000000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::KMXVersionWarning{0x10000000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ReservedBit29{0x20000000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ReservedBit30{0x40000000u};
inline constexpr LiveViewProhibitionConditionOptions LiveViewProhibitionConditionOptions::ExposureModeOtherThenPASM{0x80000000u};

struct NamedLiveViewProhibitionConditionOptions {
    LiveViewProhibitionConditionOptions member;
    std::string_view textName;
};

// Every member with its text name, in bit order.
extern const std::array<NamedLiveViewProhibitionConditionOptions, 32> kNamedLiveViewProhibitionConditionOptions;

} // namespace lumeport

template <>
struct std::hash<lumeport::LiveViewProhibitionConditionOptions> {
    std::size_t operator()(const lumeport::LiveViewProhibitionConditionOptions& options) const noexcept {
        return std::hash<std::uint32_t>{}(options.rawValue);
    }
};
