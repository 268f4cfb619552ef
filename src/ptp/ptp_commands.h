#pragma once

#include "ptp/ptp_command.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumeport {

// A command of the catalogue: its operation code, parameters, one-byte
// data-out phase (if any) and dataset parser are fixed when it is made.
class CatalogueCommand : public PTPCommand {
public:
    using Parser = PTPReceiveDataPtr (*)(ByteView data);

    std::string_view typeName() const override { return typeName_; }
    PTPOperationRequest request() const override { return PTPOperationRequest(operationCode_, parameters_); }
    std::optional<ByteBuffer> optionData() const override;
    PTPReceiveDataPtr parseReceiveData(ByteView data) const override;

protected:
    CatalogueCommand(std::string_view typeName, std::uint16_t operationCode, std::vector<std::uint32_t> parameters,
                     std::optional<std::uint8_t> dataOutByte, Parser parser);

private:
    std::string_view typeName_;
    std::uint16_t operationCode_;
    std::vector<std::uint32_t> parameters_;
    std::optional<std::uint8_t> dataOutByte_;
    Parser parser_;
};

// Reads the camera's DeviceInfo dataset.
class GetDeviceInfo final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "GetDeviceInfo";
    GetDeviceInfo();
};

// Sets the live-view image size to VGA.
class SetLiveImageSizeVGA final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "SetLiveImageSizeVGA";
    SetLiveImageSizeVGA();
};

// Sets the live-view image size to XGA.
class SetLiveImageSizeXGA final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "SetLiveImageSizeXGA";
    SetLiveImageSizeXGA();
};

// Switches application mode on or off by writing its device property.
class SetApplicationMode final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "SetApplicationMode";
    explicit SetApplicationMode(bool isOn);
    bool isOn() const { return isOn_; }

private:
    const bool isOn_;
};

// Switches application mode on or off through the vendor operation, the
// on/off value as its parameter and no data phase.
class ChangeApplicationMode final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "ChangeApplicationMode";
    explicit ChangeApplicationMode(bool isOn);
    bool isOn() const { return isOn_; }

private:
    const bool isOn_;
};

// Reads whether the camera's own live view is on.
class CheckCameraLiveViewStatus final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "CheckCameraLiveViewStatus";
    CheckCameraLiveViewStatus();
};

// Reads whether remote live view is on.
class CheckRemoteLiveViewStatus final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "CheckRemoteLiveViewStatus";
    CheckRemoteLiveViewStatus();
};

// Reads the reasons the camera gives for refusing live view.
class CheckLiveViewProhibitionCondition final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "CheckLiveViewProhibitionCondition";
    CheckLiveViewProhibitionCondition();
};

// Sets the live-view compression to fine, favouring size.
class SetLiveViewImageCompressionFineSize final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "SetLiveViewImageCompressionFineSize";
    SetLiveViewImageCompressionFineSize();
};

// Sets the live-view compression to fine, favouring quality.
class SetLiveViewImageCompressionFineQuality final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "SetLiveViewImageCompressionFineQuality";
    SetLiveViewImageCompressionFineQuality();
};

// Asks whether the camera is ready for the next operation.
class DeviceReady final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "DeviceReady";
    DeviceReady();
};

// Starts remote live view.
class StartLiveView final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "StartLiveView";
    StartLiveView();
};

// Starts remote live view with fine compression (parameters 0 and 2).
class StartLiveViewWithSetCompressionFINE final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "StartLiveViewWithSetCompressionFINE";
    StartLiveViewWithSetCompressionFINE();
};

// Ends remote live view.
class EndLiveView final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "EndLiveView";
    EndLiveView();
};

// Fetches one live-view frame.
class GetLiveViewImage final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "GetLiveViewImage";
    GetLiveViewImage();
};

// Fetches one live-view frame (extended form).
class GetLiveViewImageEx final : public CatalogueCommand {
public:
    static constexpr std::string_view className = "GetLiveViewImageEx";
    GetLiveViewImageEx();
};

} // namespace lumeport
