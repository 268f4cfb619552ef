#include "platform/usb/usb_container_reader.h"

#include <algorithm>

namespace lumeport {

namespace {

// Zero-length packets tolerated in one transaction: one may end a data
// phase; more than a few means the device is misbehaving.
constexpr int kMaxZeroLengthPackets = 4;
constexpr std::size_t kMaxEventContainer = kPtpContainerHeaderSize + 4 * 3;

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
        const std::size_t take = std::min(transfer.size(), dataRemaining_);
        dataIn_.insert(dataIn_.end(), transfer.begin(), transfer.begin() + take);
        dataRemaining_ -= take;
        if (dataRemaining_ == 0)
            inData_ = false;
        // A camera that leaves out the zero-length packet after a data
        // phase of whole packets starts the response in the same transfer.
        if (take < transfer.size())
            return followingContainer(transfer.subspan(take));
        return status_;
    }

    if (transfer.empty()) {
        if (++zeroLengthPackets_ > kMaxZeroLengthPackets)
            return broken("too many zero-length packets");
        return status_;
    }
    if (transfer.size() < kPtpContainerHeaderSize)
        return broken("transfer shorter than a container header");
    const std::uint32_t length = readLE32(transfer, 0);
    const std::uint16_t type = readLE16(transfer, 4);
    const std::uint32_t tid = readLE32(transfer, 8);
    if (length < kPtpContainerHeaderSize)
        return broken("container length below the header size");
    if (tid != transactionID_)
        return broken("container of another transaction");

    if (type == static_cast<std::uint16_t>(PtpContainerType::Data)) {
        if (hadData_)
            return broken("second data phase");
        const std::size_t payload = length - kPtpContainerHeaderSize;
        if (payload > maxDataPhase_)
            return broken("data phase too large");
        hadData_ = true;
        const std::size_t inThis = std::min<std::size_t>(transfer.size(), length);
        dataIn_.reserve(payload);
        dataIn_.assign(transfer.begin() + kPtpContainerHeaderSize, transfer.begin() + inThis);
        dataRemaining_ = payload - dataIn_.size();
        inData_ = dataRemaining_ > 0;
        if (inThis < transfer.size())
            return followingContainer(transfer.subspan(inThis));
        return status_;
    }
    if (type == static_cast<std::uint16_t>(PtpContainerType::Response)) {
        if (length != transfer.size())
            return broken("response container length does not match the transfer");
        auto block = parsePtpBlock(transfer, PtpContainerType::Response, kPtpMaxOperationParameters);
        if (!block)
            return broken("malformed response container");
        response_ = std::move(*block);
        status_ = Status::Complete;
        return status_;
    }
    return broken("unexpected container type " + std::to_string(type));
}

UsbContainerReader::Status UsbContainerReader::followingContainer(std::span<const std::uint8_t> rest)
{
    // Only the response may follow a data phase in the same transfer, and
    // only whole: anything else means the container really ran past the
    // length it announced.
    if (rest.size() < kPtpContainerHeaderSize ||
        readLE16(rest, 4) != static_cast<std::uint16_t>(PtpContainerType::Response) ||
        readLE32(rest, 0) != rest.size())
        return broken("more data than the container announced");
    return feed(rest);
}

std::optional<std::vector<std::uint8_t>> usbEventContainer(std::span<const std::uint8_t> transfer)
{
    if (transfer.size() < kPtpContainerHeaderSize || transfer.size() > kMaxEventContainer)
        return std::nullopt;
    const std::uint32_t length = readLE32(transfer, 0);
    if (length != transfer.size() || (length - kPtpContainerHeaderSize) % 4 != 0 ||
        readLE16(transfer, 4) != static_cast<std::uint16_t>(PtpContainerType::Event))
        return std::nullopt;
    return std::vector<std::uint8_t>(transfer.begin(), transfer.end());
}

} // namespace lumeport
