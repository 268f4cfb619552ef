#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumeport {

// The response codes a camera answers with: the standard PTP codes
// (0x2001 to 0x2020) and the camera's vendor codes (0xA001 and up).
enum class PTPResponseCode : std::uint16_t {
    PTPResponseCodeOK = 0x2001,
    PTPResponseCodeGeneralError = 0x2002,
    PTPResponseCodeSessionNotOpen = 0x2003,
    PTPResponseCodeInvalidTransactionID = 0x2004,
    PTPResponseCodeOperationNotSupported = 0x2005,
    PTPResponseCodeParameterNotSupported = 0x2006,
    PTPResponseCodeIncompleteTransfer = 0x2007,
    PTPResponseCodeInvalidStorageID = 0x2008,
    PTPResponseCodeInvalidObjectHandle = 0x2009,
    PTPResponseCodeDevicePropNotSupported = 0x200A,
    PTPResponseCodeInvalidObjectFormatCode = 0x200B,
    PTPResponseCodeStorageFull = 0x200C,
    PTPResponseCodeObjectWriteProtected = 0x200D,
    PTPResponseCodeStorageReadOnly = 0x200E,
    PTPResponseCodeAccessDenied = 0x200F,
    PTPResponseCodeThumbnailPresent = 0x2010,
    PTPResponseCodeSelfTestFailed = 0x2011,
    PTPResponseCodePartialDeletion = 0x2012,
    PTPResponseCodeStoreNotAvailable = 0x2013,
    PTPResponseCodeSpecificationByFormatUnsupported = 0x2014,
    PTPResponseCodeNoValidObjectInfo = 0x2015,
    PTPResponseCodeInvalidCodeFormat = 0x2016,
    PTPResponseCodeUnknownVendorCode = 0x2017,
    PTPResponseCodeCaptureAlreadyTerminated = 0x2018,
    PTPResponseCodeDeviceBusy = 0x2019,
    PTPResponseCodeInvalidParentObject = 0x201A,
    PTPResponseCodeInvalidDevicePropFormat = 0x201B,
    PTPResponseCodeInvalidDevicePropValue = 0x201C,
    PTPResponseCodeInvalidParameter = 0x201D,
    PTPResponseCodeSessionAlreadyOpen = 0x201E,
    PTPResponseCodeTransactionCancelled = 0x201F,
    PTPResponseCodeSpecificationOfDestinationUnsupported = 0x2020,
    PTPResponseCodeHardwareError = 0xA001,
    PTPResponseCodeInvalidStatus = 0xA004,
    PTPResponseCodeNotLiveView = 0xA00B,
    PTPResponseCodeUnknown = 0xA00C,
};

// Every member, in declaration order.
extern const std::array<PTPResponseCode, 36> kAllPTPResponseCodes;

constexpr std::uint16_t rawValue(PTPResponseCode code) { return static_cast<std::uint16_t>(code); }

// The member with exactly this raw value; absent for values not in the enumeration.
std::optional<PTPResponseCode> ptpResponseCodeWithRawValue(std::uint16_t value);

// The member with this raw value, PTPResponseCodeUnknown for any other
// value; never absent.
PTPResponseCode ptpResponseCodeFromRawValue(std::uint16_t value);

// The member's name, for example "PTPResponseCodeOK".
std::string_view name(PTPResponseCode code);

} // namespace lumeport
