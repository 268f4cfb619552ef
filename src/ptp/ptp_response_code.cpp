#include "ptp/ptp_response_code.h"

namespace lumeport {

const std::array<PTPResponseCode, 36> kAllPTPResponseCodes = {
    PTPResponseCode::PTPResponseCodeOK,
    PTPResponseCode::PTPResponseCodeGeneralError,
    PTPResponseCode::PTPResponseCodeSessionNotOpen,
    PTPResponseCode::PTPResponseCodeInvalidTransactionID,
    PTPResponseCode::PTPResponseCodeOperationNotSupported,
    PTPResponseCode::PTPResponseCodeParameterNotSupported,
    PTPResponseCode::PTPResponseCodeIncompleteTransfer,
    PTPResponseCode::PTPResponseCodeInvalidStorageID,
    PTPResponseCode::PTPResponseCodeInvalidObjectHandle,
    PTPResponseCode::PTPResponseCodeDevicePropNotSupported,
    PTPResponseCode::PTPResponseCodeInvalidObjectFormatCode,
    PTPResponseCode::PTPResponseCodeStorageFull,
    PTPResponseCode::PTPResponseCodeObjectWriteProtected,
    PTPResponseCode::PTPResponseCodeStorageReadOnly,
    PTPResponseCode::PTPResponseCodeAccessDenied,
    PTPResponseCode::PTPResponseCodeThumbnailPresent,
    PTPResponseCode::PTPResponseCodeSelfTestFailed,
    PTPResponseCode::PTPResponseCodePartialDeletion,
    PTPResponseCode::PTPResponseCodeStoreNotAvailable,
    PTPResponseCode::PTPResponseCodeSpecificationByFormatUnsupported,
    PTPResponseCode::PTPResponseCodeNoValidObjectInfo,
    PTPResponseCode::PTPResponseCodeInvalidCodeFormat,
    PTPResponseCode::PTPResponseCodeUnknownVendorCode,
    PTPResponseCode::PTPResponseCodeCaptureAlreadyTerminated,
    PTPResponseCode::PTPResponseCodeDeviceBusy,
    PTPResponseCode::PTPResponseCodeInvalidParentObject,
    PTPResponseCode::PTPResponseCodeInvalidDevicePropFormat,
    PTPResponseCode::PTPResponseCodeInvalidDevicePropValue,
    PTPResponseCode::PTPResponseCodeInvalidParameter,
    PTPResponseCode::PTPResponseCodeSessionAlreadyOpen,
    PTPResponseCode::PTPResponseCodeTransactionCancelled,
    PTPResponseCode::PTPResponseCodeSpecificationOfDestinationUnsupported,
    PTPResponseCode::PTPResponseCodeHardwareError,
    PTPResponseCode::PTPResponseCodeInvalidStatus,
    PTPResponseCode::PTPResponseCodeNotLiveView,
    PTPResponseCode::PTPResponseCodeUnknown,
};

std::optional<PTPResponseCode> ptpResponseCodeWithRawValue(std::uint16_t value) {
    for (PTPResponseCode code : kAllPTPResponseCodes) {
        if (rawValue(code) == value) return code;
    }
    return std::nullopt;
}

PTPResponseCode ptpResponseCodeFromRawValue(std::uint16_t value) {
    return ptpResponseCodeWithRawValue(value).value_or(PTPResponseCode::PTPResponseCodeUnknown);
}

std::string_view name(PTPResponseCode code) {
    switch (code) {
        case PTPResponseCode::PTPResponseCodeOK: return "PTPResponseCodeOK";
        case PTPResponseCode::PTPResponseCodeGeneralError: return "PTPResponseCodeGeneralError";
        case PTPResponseCode::PTPResponseCodeSessionNotOpen: return "PTPResponseCodeSessionNotOpen";
        case PTPResponseCode::PTPResponseCodeInvalidTransactionID: return "PTPResponseCodeInvalidTransactionID";
        case PTPResponseCode::PTPResponseCodeOperationNotSupported: return "PTPResponseCodeOperationNotSupported";
        case PTPResponseCode::PTPResponseCodeParameterNotSupported: return "PTPResponseCodeParameterNotSupported";
        case PTPResponseCode::PTPResponseCodeIncompleteTransfer: return "PTPResponseCodeIncompleteTransfer";
        case PTPResponseCode::PTPResponseCodeInvalidStorageID: return "PTPResponseCodeInvalidStorageID";
        case PTPResponseCode::PTPResponseCodeInvalidObjectHandle: return "PTPResponseCodeInvalidObjectHandle";
        case PTPResponseCode::PTPResponseCodeDevicePropNotSupported: return "PTPResponseCodeDevicePropNotSupported";
        case PTPResponseCode::PTPResponseCodeInvalidObjectFormatCode: return "PTPResponseCodeInvalidObjectFormatCode";
        case PTPResponseCode::PTPResponseCodeStorageFull: return "PTPResponseCodeStorageFull";
        case PTPResponseCode::PTPResponseCodeObjectWriteProtected: return "PTPResponseCodeObjectWriteProtected";
        case PTPResponseCode::PTPResponseCodeStorageReadOnly: return "PTPResponseCodeStorageReadOnly";
        case PTPResponseCode::PTPResponseCodeAccessDenied: return "PTPResponseCodeAccessDenied";
        case PTPResponseCode::PTPResponseCodeThumbnailPresent: return "PTPResponseCodeThumbnailPresent";
        case PTPResponseCode::PTPResponseCodeSelfTestFailed: return "PTPResponseCodeSelfTestFailed";
        case PTPResponseCode::PTPResponseCodePartialDeletion: return "PTPResponseCodePartialDeletion";
        case PTPResponseCode::PTPResponseCodeStoreNotAvailable: return "PTPResponseCodeStoreNotAvailable";
        case PTPResponseCode::PTPResponseCodeSpecificationByFormatUnsupported: return "PTPResponseCodeSpecificationByFormatUnsupported";
        case PTPResponseCode::PTPResponseCodeNoValidObjectInfo: return "PTPResponseCodeNoValidObjectInfo";
        case PTPResponseCode::PTPResponseCodeInvalidCodeFormat: return "PTPResponseCodeInvalidCodeFormat";
        case PTPResponseCode::PTPResponseCodeUnknownVendorCode: return "PTPResponseCodeUnknownVendorCode";
        case PTPResponseCode::PTPResponseCodeCaptureAlreadyTerminated: return "PTPResponseCodeCaptureAlreadyTerminated";
        case PTPResponseCode::PTPResponseCodeDeviceBusy: return "PTPResponseCodeDeviceBusy";
        case PTPResponseCode::PTPResponseCodeInvalidParentObject: return "PTPResponseCodeInvalidParentObject";
        case PTPResponseCode::PTPResponseCodeInvalidDevicePropFormat: return "PTPResponseCodeInvalidDevicePropFormat";
        case PTPResponseCode::PTPResponseCodeInvalidDevicePropValue: return "PTPResponseCodeInvalidDevicePropValue";
        case PTPResponseCode::PTPResponseCodeInvalidParameter: return "PTPResponseCodeInvalidParameter";
        case PTPResponseCode::PTPResponseCodeSessionAlreadyOpen: return "PTPResponseCodeSessionAlreadyOpen";
        case PTPResponseCode::PTPResponseCodeTransactionCancelled: return "PTPResponseCodeTransactionCancelled";
        case PTPResponseCode::PTPResponseCodeSpecificationOfDestinationUnsupported: return "PTPResponseCodeSpecificationOfDestinationUnsupported";
        case PTPResponseCode::PTPResponseCodeHardwareError: return "PTPResponseCodeHardwareError";
        case PTPResponseCode::PTPResponseCodeInvalidStatus: return "PTPResponseCodeInvalidStatus";
        case PTPResponseCode::PTPResponseCodeNotLiveView: return "PTPResponseCodeNotLiveView";
        case PTPResponseCode::PTPResponseCodeUnknown: return "PTPResponseCodeUnknown";
    }
    return "PTPResponseCodeUnknown";
}

} // namespace lumeport
