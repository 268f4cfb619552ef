/*
 * Maps response codes between raw 16-bit values, enumeration members and member names. One
 * constant table pairs each member with its name, and both lookups and the list of all members are
 * derived from it. The lookups scan the table from the start and keep no state. A value outside
 * the table is either reported as absent or turned into PTPResponseCodeUnknown, depending on the
 * function called.
 */
#include "ptp/ptp_response_code.h"

#include <cstddef>

namespace lumeport {

namespace {
// One table row. The name is a view of a string literal, so it stays valid for the whole run and
// can be handed out without a copy.
struct NamedResponseCode {
    PTPResponseCode code;
    std::string_view name;
};

// A new enumeration member needs a row here and a larger size, both here and in
// kAllPTPResponseCodes. Too many rows for the size fail to compile, but too few leave zeroed rows
// at the end, and a lookup of raw value 0 would then find a member that does not exist. The rows
// follow the declaration order of the enumeration, which the header promises for the list of all
// members.
constexpr std::array<NamedResponseCode, 36> kNamedResponseCodes = {{
    {PTPResponseCode::PTPResponseCodeOK, "PTPResponseCodeOK"},
    {PTPResponseCode::PTPResponseCodeGeneralError, "PTPResponseCodeGeneralError"},
    {PTPResponseCode::PTPResponseCodeSessionNotOpen, "PTPResponseCodeSessionNotOpen"},
    {PTPResponseCode::PTPResponseCodeInvalidTransactionID, "PTPResponseCodeInvalidTransactionID"},
    {PTPResponseCode::PTPResponseCodeOperationNotSupported, "PTPResponseCodeOperationNotSupported"},
    {PTPResponseCode::PTPResponseCodeParameterNotSupported, "PTPResponseCodeParameterNotSupported"},
    {PTPResponseCode::PTPResponseCodeIncompleteTransfer, "PTPResponseCodeIncompleteTransfer"},
    {PTPResponseCode::PTPResponseCodeInvalidStorageID, "PTPResponseCodeInvalidStorageID"},
    {PTPResponseCode::PTPResponseCodeInvalidObjectHandle, "PTPResponseCodeInvalidObjectHandle"},
    {PTPResponseCode::PTPResponseCodeDevicePropNotSupported, "PTPResponseCodeDevicePropNotSupported"},
    {PTPResponseCode::PTPResponseCodeInvalidObjectFormatCode, "PTPResponseCodeInvalidObjectFormatCode"},
    {PTPResponseCode::PTPResponseCodeStorageFull, "PTPResponseCodeStorageFull"},
    {PTPResponseCode::PTPResponseCodeObjectWriteProtected, "PTPResponseCodeObjectWriteProtected"},
    {PTPResponseCode::PTPResponseCodeStorageReadOnly, "PTPResponseCodeStorageReadOnly"},
    {PTPResponseCode::PTPResponseCodeAccessDenied, "PTPResponseCodeAccessDenied"},
    {PTPResponseCode::PTPResponseCodeThumbnailPresent, "PTPResponseCodeThumbnailPresent"},
    {PTPResponseCode::PTPResponseCodeSelfTestFailed, "PTPResponseCodeSelfTestFailed"},
    {PTPResponseCode::PTPResponseCodePartialDeletion, "PTPResponseCodePartialDeletion"},
    {PTPResponseCode::PTPResponseCodeStoreNotAvailable, "PTPResponseCodeStoreNotAvailable"},
    {PTPResponseCode::PTPResponseCodeSpecificationByFormatUnsupported,
     "PTPResponseCodeSpecificationByFormatUnsupported"},
    {PTPResponseCode::PTPResponseCodeNoValidObjectInfo, "PTPResponseCodeNoValidObjectInfo"},
    {PTPResponseCode::PTPResponseCodeInvalidCodeFormat, "PTPResponseCodeInvalidCodeFormat"},
    {PTPResponseCode::PTPResponseCodeUnknownVendorCode, "PTPResponseCodeUnknownVendorCode"},
    {PTPResponseCode::PTPResponseCodeCaptureAlreadyTerminated, "PTPResponseCodeCaptureAlreadyTerminated"},
    {PTPResponseCode::PTPResponseCodeDeviceBusy, "PTPResponseCodeDeviceBusy"},
    {PTPResponseCode::PTPResponseCodeInvalidParentObject, "PTPResponseCodeInvalidParentObject"},
    {PTPResponseCode::PTPResponseCodeInvalidDevicePropFormat, "PTPResponseCodeInvalidDevicePropFormat"},
    {PTPResponseCode::PTPResponseCodeInvalidDevicePropValue, "PTPResponseCodeInvalidDevicePropValue"},
    {PTPResponseCode::PTPResponseCodeInvalidParameter, "PTPResponseCodeInvalidParameter"},
    {PTPResponseCode::PTPResponseCodeSessionAlreadyOpen, "PTPResponseCodeSessionAlreadyOpen"},
    {PTPResponseCode::PTPResponseCodeTransactionCancelled, "PTPResponseCodeTransactionCancelled"},
    {PTPResponseCode::PTPResponseCodeSpecificationOfDestinationUnsupported,
     "PTPResponseCodeSpecificationOfDestinationUnsupported"},
    {PTPResponseCode::PTPResponseCodeHardwareError, "PTPResponseCodeHardwareError"},
    {PTPResponseCode::PTPResponseCodeInvalidStatus, "PTPResponseCodeInvalidStatus"},
    {PTPResponseCode::PTPResponseCodeNotLiveView, "PTPResponseCodeNotLiveView"},
    {PTPResponseCode::PTPResponseCodeUnknown, "PTPResponseCodeUnknown"},
}};
} // namespace

// Copied from the table so that the order is kept in one place. The extern declaration in the
// header gives this const array external linkage; without it the array would be local to this
// source.
const std::array<PTPResponseCode, 36> kAllPTPResponseCodes = [] {
    std::array<PTPResponseCode, 36> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = kNamedResponseCodes[i].code;
    return codes;
}();

// 0x2019 gives PTPResponseCodeDeviceBusy, while 0xA002, which falls between two vendor codes,
// gives nothing.
std::optional<PTPResponseCode> ptpResponseCodeWithRawValue(std::uint16_t value) {
    for (const NamedResponseCode& entry : kNamedResponseCodes) {
        if (rawValue(entry.code) == value) return entry.code;
    }
    return std::nullopt;
}

// A camera that really sends 0xA00C and one that sends an unlisted value such as 0xA002 give the
// same result here. Callers that must tell them apart need ptpResponseCodeWithRawValue or the raw
// value.
PTPResponseCode ptpResponseCodeFromRawValue(std::uint16_t value) {
    return ptpResponseCodeWithRawValue(value).value_or(PTPResponseCode::PTPResponseCodeUnknown);
}

std::string_view name(PTPResponseCode code) {
    for (const NamedResponseCode& entry : kNamedResponseCodes) {
        if (entry.code == code) return entry.name;
    }
    // Reached when a number outside the enumeration was cast to PTPResponseCode, which the
    // language allows for any 16-bit value.
    return "PTPResponseCodeUnknown";
}

} // namespace lumeport
