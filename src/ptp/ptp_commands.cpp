/*
 * Defines each command as a set of constructor arguments for one shared base class, which does all
 * the work. A command that reads something supplies a parser for its dataset, while one that
 * writes a property supplies the property code as the parameter and the new value as a single
 * data-out byte. The client later asks the base for the request, the data-out bytes and the parsed
 * answer, so adding a command of these shapes needs only another constructor.
 */
#include "ptp/ptp_commands.h"

#include "ptp/device_info.h"
#include "ptp/live_view_image.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"
#include "ptp/ptp_codes.h"

namespace lumeport {

namespace {
// Gives every dataset's `fromReceiveData` the same plain signature, so that its address fits the
// `Parser` function pointer whatever dataset type it returns.
template <class Dataset>
PTPReceiveDataPtr parseAs(ByteView data) {
    return Dataset::fromReceiveData(data);
}
} // namespace

// The name is kept as a view, so the text passed in must outlive the command; the static
// `className` constants do.
CatalogueCommand::CatalogueCommand(std::string_view typeName, std::uint16_t operationCode,
                                   std::vector<std::uint32_t> parameters, std::optional<std::uint8_t> dataOutByte,
                                   Parser parser)
    : typeName_(typeName),
      operationCode_(operationCode),
      parameters_(std::move(parameters)),
      dataOutByte_(dataOutByte),
      parser_(parser) {}

// The test is whether a byte was given, not whether it is non-zero: switching application mode off
// yields a one-byte buffer holding 0x00, not an absent data phase.
std::optional<ByteBuffer> CatalogueCommand::optionData() const {
    if (!dataOutByte_) return std::nullopt;
    return ByteBuffer{*dataOutByte_};
}

// A command made without a parser returns nullptr whatever bytes arrive.
PTPReceiveDataPtr CatalogueCommand::parseReceiveData(ByteView data) const { return parser_ ? parser_(data) : nullptr; }

GetDeviceInfo::GetDeviceInfo()
    : CatalogueCommand(className, PTPOperationCode::GetDeviceInfo, {}, std::nullopt, parseAs<DeviceInfo>) {}

// The request carries 0xD1AC as its one parameter and the data-out phase carries 0x02.
SetLiveImageSizeVGA::SetLiveImageSizeVGA()
    : CatalogueCommand(className, PTPOperationCode::SetDevicePropValue, {PTPDevicePropertyCode::LiveViewImageSize},
                       PTPDevicePropertyValue::LiveViewImageSizeVGA, nullptr) {}

SetLiveImageSizeXGA::SetLiveImageSizeXGA()
    : CatalogueCommand(className, PTPOperationCode::SetDevicePropValue, {PTPDevicePropertyCode::LiveViewImageSize},
                       PTPDevicePropertyValue::LiveViewImageSizeXGA, nullptr) {}

// The base is initialised before `isOn_`, so the byte is chosen from the argument and not from the
// member.
SetApplicationMode::SetApplicationMode(bool isOn)
    : CatalogueCommand(className, PTPOperationCode::SetDevicePropValue, {PTPDevicePropertyCode::ApplicationMode},
                       isOn ? PTPDevicePropertyValue::ApplicationModeOn : PTPDevicePropertyValue::ApplicationModeOff,
                       nullptr),
      isOn_(isOn) {}

// Here the state travels in the request itself: true gives the parameter list {1}, false gives
// {0}.
ChangeApplicationMode::ChangeApplicationMode(bool isOn)
    : CatalogueCommand(className, PTPOperationCode::ChangeApplicationMode, {isOn ? 1u : 0u}, std::nullopt, nullptr),
      isOn_(isOn) {}

CheckCameraLiveViewStatus::CheckCameraLiveViewStatus()
    : CatalogueCommand(className, PTPOperationCode::GetDevicePropValue, {PTPDevicePropertyCode::CameraLiveViewStatus},
                       std::nullopt, parseAs<CameraLiveViewStatus>) {}

CheckRemoteLiveViewStatus::CheckRemoteLiveViewStatus()
    : CatalogueCommand(className, PTPOperationCode::GetDevicePropValue, {PTPDevicePropertyCode::RemoteLiveViewStatus},
                       std::nullopt, parseAs<RemoteLiveViewStatus>) {}

CheckLiveViewProhibitionCondition::CheckLiveViewProhibitionCondition()
    : CatalogueCommand(className, PTPOperationCode::GetDevicePropValue,
                       {PTPDevicePropertyCode::LiveViewProhibitionCondition}, std::nullopt,
                       parseAs<LiveViewProhibitionCondition>) {}

SetLiveViewImageCompressionFineSize::SetLiveViewImageCompressionFineSize()
    : CatalogueCommand(className, PTPOperationCode::SetDevicePropValue,
                       {PTPDevicePropertyCode::LiveViewImageCompression},
                       PTPDevicePropertyValue::LiveViewImageCompressionFineSize, nullptr) {}

SetLiveViewImageCompressionFineQuality::SetLiveViewImageCompressionFineQuality()
    : CatalogueCommand(className, PTPOperationCode::SetDevicePropValue,
                       {PTPDevicePropertyCode::LiveViewImageCompression},
                       PTPDevicePropertyValue::LiveViewImageCompressionFineQuality, nullptr) {}

// No dataset comes back, so the sender has to read the answer from the response or the error.
DeviceReady::DeviceReady() : CatalogueCommand(className, PTPOperationCode::DeviceReady, {}, std::nullopt, nullptr) {}

StartLiveView::StartLiveView()
    : CatalogueCommand(className, PTPOperationCode::StartLiveView, {}, std::nullopt, nullptr) {}

// Same operation as `StartLiveView`; the braces make a list of two parameters, 0 and then 2, not a
// count and a value.
StartLiveViewWithSetCompressionFINE::StartLiveViewWithSetCompressionFINE()
    : CatalogueCommand(className, PTPOperationCode::StartLiveView, {0, 2}, std::nullopt, nullptr) {}

EndLiveView::EndLiveView() : CatalogueCommand(className, PTPOperationCode::EndLiveView, {}, std::nullopt, nullptr) {}

GetLiveViewImage::GetLiveViewImage()
    : CatalogueCommand(className, PTPOperationCode::GetLiveViewImage, {}, std::nullopt, parseAs<LiveViewImage>) {}

GetLiveViewImageEx::GetLiveViewImageEx()
    : CatalogueCommand(className, PTPOperationCode::GetLiveViewImageEx, {}, std::nullopt, parseAs<LiveViewImageEx>) {}

} // namespace lumeport
