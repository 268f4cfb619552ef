#include "platform/usb/usb_container_reader.h"

namespace lumeport {

namespace {

// Zero-length packets tolerated in one transaction: one may end a data
// phase; more than a few means the device is misbehaving.
constexpr int kMaxZeroLengthPackets = 4;

} // namespace

UsbContainerReader::Status UsbContainerReader::broken(std::string why)
{
    status_ = Status::Broken;
    failure_ = std::move(why);
    dataIn_.clear();
    return status_;
}

UsbContainerReader::Status UsbContainerReader::feed(std::span<const std::uint8_t> transfer)
{
    if (status_ != Status::NeedMore)
        return status_;

    if (inData_) {
        if (transfer.empty())
            return broken("zero-length packet inside a data phase");
        if (transfer.size() > dataRemaining_)
            return broken("more data than the container announced");
        dataIn_.insert(dataIn_.end(), transfer.begin(), transfer.end());
        dataRemaining_ -= transfer.size();
        if (dataRemaining_ == 0)
            inData_ = false;
        return status_;
    }

    if (transfer.empty()) {
        if (++zeroLengthPackets_ > kMaxZeroLengthPackets)
            return broken("too many zero-length packets");
        return status_;
    }
    if (transfer.size() < kPTPContainerHeaderLength)
        return broken("transfer shorter than a container header");
    const std::uint32_t length = readLittleEndianUnchecked<std::uint32_t>(transfer, 0);
    const std::uint16_t type = readLittleEndianUnchecked<std::uint16_t>(transfer, kPTPContainerTypeOffset);
    const std::uint32_t tid = readLittleEndianUnchecked<std::uint32_t>(transfer, kPTPContainerTransactionIDOffset);
    if (length < kPTPContainerHeaderLength)
        return broken("container length below the header size");
    if (tid != transactionID_)
        return broken("container of another transaction");

    if (type == static_cast<std::uint16_t>(PTPContainerType::Data)) {
        if (hadData_)
            return broken("second data phase");
        const std::size_t payload = length - kPTPContainerHeaderLength;
        if (payload > maxDataPhase_)
            return broken("data phase too large");
        if (transfer.size() > length)
            return broken("more data than the container announced");
        hadData_ = true;
        dataIn_.reserve(payload);
        dataIn_.assign(transfer.begin() + kPTPContainerHeaderLength, transfer.end());
        dataRemaining_ = payload - dataIn_.size();
        inData_ = dataRemaining_ > 0;
        return status_;
    }
    if (type == static_cast<std::uint16_t>(PTPContainerType::Response)) {
        if (length != transfer.size())
            return broken("response container length does not match the transfer");
        auto block = parsePTPBlock(transfer, PTPContainerType::Response, kPTPMaxOperationParameters);
        if (!block)
            return broken("malformed response container");
        response_ = PTPOperationResponse{block->code, block->transactionID, std::move(block->parameters)};
        status_ = Status::Complete;
        return status_;
    }
    return broken("unexpected container type " + std::to_string(type));
}

std::optional<std::vector<std::uint8_t>> usbEventContainer(std::span<const std::uint8_t> transfer)
{
    if (!parsePTPBlock(transfer, PTPContainerType::Event, kPTPMaxEventParameters))
        return std::nullopt;
    return std::vector<std::uint8_t>(transfer.begin(), transfer.end());
}

} // namespace lumeport
