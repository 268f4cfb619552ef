#pragma once

#include "ptp/byte_buffer.h"
#include "ptp/ptp_receive_data.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumeport {

// The fields of a DeviceInfo dataset, in dataset order.
struct DeviceInfoFields {
    std::uint16_t standardVersion = 0;
    std::uint32_t vendorExtensionID = 0;
    std::uint16_t vendorExtensionVersion = 0;
    std::string vendorExtensionDesc;
    std::uint16_t functionalMode = 0;
    std::vector<std::uint16_t> operationSupported;
    std::vector<std::uint16_t> eventSupported;
    std::vector<std::uint16_t> devicePropertiesSupported;
    std::vector<std::uint16_t> captureFormats;
    std::vector<std::uint16_t> imageFormats;
    std::string manufacture;
    std::string model;
    std::string deviceVersion;
    std::string serialNumber;

    bool operator==(const DeviceInfoFields&) const = default;
};

// The camera's PTP DeviceInfo dataset.
class DeviceInfo final : public PTPReceiveData {
public:
    explicit DeviceInfo(DeviceInfoFields fields) : fields_(std::move(fields)) {}

    // Parses the data-in phase of GetDeviceInfo. Texts lose their NUL
    // characters. Absent for empty data and for data that ends inside any
    // field up to and including the serial number; bytes after it are ignored.
    static std::shared_ptr<const DeviceInfo> fromReceiveData(ByteView data);

    std::uint16_t standardVersion() const { return fields_.standardVersion; }
    std::uint32_t vendorExtensionID() const { return fields_.vendorExtensionID; }
    std::uint16_t vendorExtensionVersion() const { return fields_.vendorExtensionVersion; }
    const std::string& vendorExtensionDesc() const { return fields_.vendorExtensionDesc; }
    std::uint16_t functionalMode() const { return fields_.functionalMode; }
    const std::vector<std::uint16_t>& operationSupported() const { return fields_.operationSupported; }
    const std::vector<std::uint16_t>& eventSupported() const { return fields_.eventSupported; }
    const std::vector<std::uint16_t>& devicePropertiesSupported() const { return fields_.devicePropertiesSupported; }
    const std::vector<std::uint16_t>& captureFormats() const { return fields_.captureFormats; }
    const std::vector<std::uint16_t>& imageFormats() const { return fields_.imageFormats; }
    const std::string& manufacture() const { return fields_.manufacture; }
    const std::string& model() const { return fields_.model; }
    const std::string& deviceVersion() const { return fields_.deviceVersion; }
    const std::string& serialNumber() const { return fields_.serialNumber; }
    const DeviceInfoFields& fields() const { return fields_; }

    // True when the manufacturer text contains "Corvane" (case-sensitive).
    bool isCorvaneCamera() const;

    // Fourteen lines, one per field, labels right-aligned in 28 characters.
    std::string description() const override;

private:
    DeviceInfoFields fields_;
};

// The DeviceInfo dataset bytes a camera would send for these fields.
ByteBuffer encodeDeviceInfo(const DeviceInfoFields& fields);

} // namespace lumeport
