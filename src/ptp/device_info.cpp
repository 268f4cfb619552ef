/*
 * Turns the bytes of a PTP DeviceInfo dataset into fields, writes such fields back as bytes and
 * lists them as text. Decoding moves one cursor through the data, so the order of the reads
 * decides which bytes land in which field, and the first failed read ends the parse without a
 * result. The encoder appends the fields in the same order, so a change to the layout has to be
 * made on both sides.
 */
#include "ptp/device_info.h"

#include "ptp/ptp_array.h"
#include "ptp/ptp_hex_text.h"
#include "ptp/ptp_string.h"

#include <optional>

namespace lumeport {

namespace {

// Reads DeviceInfo fields in order. Each item is first cut out of the data
// (its announced length must fit in what remains) and then decoded, so a
// dataset that announces more than it holds stops the reading instead of
// reading past the end.
class DatasetReader {
public:
    // Keeps a view, not a copy, so the bytes must outlive the reader.
    explicit DatasetReader(ByteView data) : data_(data) {}

    template <std::unsigned_integral T>
    std::optional<T> number() {
        // The cursor moves only on success. A four-byte read at offset 2, for example, needs at
        // least six bytes of data.
        const auto value = readLittleEndian<T>(data_, offset_);
        if (value) offset_ += sizeof(T);
        return value;
    }

    std::optional<std::string> text() {
        // The length covers the whole item, its leading count included. In PTP that is one count
        // byte and then UTF-16 units with the closing NUL counted, so "AB" takes 1 + 6 = 7 bytes.
        const auto length = ptpStringLength(data_, offset_);
        if (!length || !containsRange(data_, offset_, *length)) return std::nullopt;
        const auto text = toPTPString(data_.subspan(offset_, *length), 0);
        if (!text) return std::nullopt;
        // Advances by the size in the data, not by the size of the converted text, which can
        // differ; otherwise the next field would start at the wrong byte.
        offset_ += *length;
        return removeNullChar(*text);
    }

    std::optional<std::vector<std::uint16_t>> list() {
        // A PTP array is a 32-bit element count followed by the elements, so three 16-bit codes
        // take 4 + 6 = 10 bytes.
        const auto length = ptpArrayLength(data_, offset_, sizeof(std::uint16_t));
        if (!length || !containsRange(data_, offset_, *length)) return std::nullopt;
        auto elements = toPTPArray<std::uint16_t>(data_.subspan(offset_, *length), 0);
        if (!elements) return std::nullopt;
        offset_ += *length;
        return elements;
    }

private:
    ByteView data_;
    std::size_t offset_ = 0;
};

// Stores the value read into `field`; false when the read failed.
template <class T>
bool assign(T& field, std::optional<T> value) {
    // Both parameters deduce the same T, so a read whose width differs from the field's type does
    // not compile. A failed read leaves the field as it was.
    if (!value) return false;
    field = std::move(*value);
    return true;
}

std::string decimal(std::uint32_t value) { return std::to_string(value); }

std::string list(const std::vector<std::uint16_t>& values) { return joined(hexViews(values), ","); }

} // namespace

std::shared_ptr<const DeviceInfo> DeviceInfo::fromReceiveData(ByteView data) {
    if (data.empty()) return nullptr;
    DatasetReader reader(data);
    DeviceInfoFields f;
    // The && chain runs from left to right and stops at the first failure, which keeps the reads
    // in dataset order. The three leading numbers take 2 + 4 + 2 = 8 bytes, so the first text
    // starts at offset 8.
    const bool complete = assign(f.standardVersion, reader.number<std::uint16_t>()) &&
                          assign(f.vendorExtensionID, reader.number<std::uint32_t>()) &&
                          assign(f.vendorExtensionVersion, reader.number<std::uint16_t>()) &&
                          assign(f.vendorExtensionDesc, reader.text()) &&
                          assign(f.functionalMode, reader.number<std::uint16_t>()) &&
                          assign(f.operationSupported, reader.list()) && assign(f.eventSupported, reader.list()) &&
                          assign(f.devicePropertiesSupported, reader.list()) &&
                          assign(f.captureFormats, reader.list()) && assign(f.imageFormats, reader.list()) &&
                          assign(f.manufacture, reader.text()) && assign(f.model, reader.text()) &&
                          assign(f.deviceVersion, reader.text()) && assign(f.serialNumber, reader.text());
    // Fields read before the failure are dropped with f, so callers never see a partly filled
    // dataset.
    if (!complete) return nullptr;
    return std::make_shared<const DeviceInfo>(std::move(f));
}

// The word may stand anywhere in the text, so a longer manufacturer name matches too, while an
// empty one does not.
bool DeviceInfo::isCorvaneCamera() const { return fields_.manufacture.find("Corvane") != std::string::npos; }

std::string DeviceInfo::description() const {
    const DeviceInfoFields& f = fields_;
    // Plain numbers are printed in decimal and the code lists through hexViews(), separated by
    // commas. The last line ends without a newline.
    return "           StandardVersion: " + decimal(f.standardVersion) + "\n" +
           "         VendorExtensionID: " + decimal(f.vendorExtensionID) + "\n" +
           "    VendorExtensionVersion: " + decimal(f.vendorExtensionVersion) + "\n" +
           "       VendorExtensionDesc: " + f.vendorExtensionDesc + "\n" +
           "            FunctionalMode: " + decimal(f.functionalMode) + "\n" +
           "        OperationSupported: " + list(f.operationSupported) + "\n" +
           "            EventSupported: " + list(f.eventSupported) + "\n" +
           " DevicePropertiesSupported: " + list(f.devicePropertiesSupported) + "\n" +
           "            CaptureFormats: " + list(f.captureFormats) + "\n" +
           "              ImageFormats: " + list(f.imageFormats) + "\n" +
           "               Manufacture: " + f.manufacture + "\n" + "                     Model: " + f.model + "\n" +
           "             DeviceVersion: " + f.deviceVersion + "\n" + "              SerialNumber: " + f.serialNumber;
}

// The width of each number comes from its field's type, so changing a type in DeviceInfoFields
// also changes the bytes written. A standardVersion of 100 becomes the bytes 0x64 0x00.
ByteBuffer encodeDeviceInfo(const DeviceInfoFields& f) {
    ByteBuffer data;
    appendLittleEndian(data, f.standardVersion);
    appendLittleEndian(data, f.vendorExtensionID);
    appendLittleEndian(data, f.vendorExtensionVersion);
    appendPTPString(data, f.vendorExtensionDesc);
    appendLittleEndian(data, f.functionalMode);
    appendPTPArray(data, f.operationSupported);
    appendPTPArray(data, f.eventSupported);
    appendPTPArray(data, f.devicePropertiesSupported);
    appendPTPArray(data, f.captureFormats);
    appendPTPArray(data, f.imageFormats);
    appendPTPString(data, f.manufacture);
    appendPTPString(data, f.model);
    appendPTPString(data, f.deviceVersion);
    // fromReceiveData() stops after this field, so it would ignore bytes appended below.
    appendPTPString(data, f.serialNumber);
    return data;
}

} // namespace lumeport
