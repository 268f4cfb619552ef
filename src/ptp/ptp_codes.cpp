/*
 * Turns an operation code into its name through a switch over the known codes; the returned views
 * refer to string literals, so they stay valid for the whole run.
 */
#include "ptp/ptp_codes.h"

namespace lumeport {

std::string_view ptpOperationName(std::uint16_t code) {
    namespace Op = PTPOperationCode;
    switch (code) {
        case Op::GetDeviceInfo: return "GetDeviceInfo";
        case Op::OpenSession: return "OpenSession";
        case Op::CloseSession: return "CloseSession";
        case Op::GetDevicePropValue: return "GetDevicePropValue";
        case Op::SetDevicePropValue: return "SetDevicePropValue";
        case Op::DeviceReady: return "DeviceReady";
        case Op::StartLiveView: return "StartLiveView";
        case Op::EndLiveView: return "EndLiveView";
        case Op::GetLiveViewImage: return "GetLiveViewImage";
        case Op::GetLiveViewImageEx: return "GetLiveViewImageEx";
        case Op::ChangeApplicationMode: return "ChangeApplicationMode";
        // A new operation code needs its own case above, or it is reported as "Unknown".
        default: return "Unknown";
    }
}

} // namespace lumeport
