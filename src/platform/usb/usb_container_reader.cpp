/*
 * Turns the bulk-in transfers of one transaction into a data buffer and a parsed response, one
 * feed call at a time. The status starts at NeedMore and changes once, to Complete or Broken,
 * after which further input is ignored. Between calls, inData_ and dataRemaining_ tell whether the
 * next transfer continues a data container or has to begin with a header. Event containers from
 * the interrupt endpoint are checked by a separate function that shares no state with the reader.
 */
#include "platform/usb/usb_container_reader.h"

#include <algorithm>

namespace lumeport {

namespace {

// Zero-length packets tolerated in one transaction: one may end a data
// phase; more than a few means the device is misbehaving.
constexpr int kMaxZeroLengthPackets = 4;

} // namespace

// Drops the payload collected so far, so that partial data cannot be taken for a whole data phase.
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
        // Continuation transfers carry no header. With 100 bytes left and a transfer of 112, 100
        // go to dataIn_ and the other 12, a response without parameters, go to followingContainer.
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
        // The count runs over the whole transaction, so the fifth such packet breaks the stream.
        if (++zeroLengthPackets_ > kMaxZeroLengthPackets)
            return broken("too many zero-length packets");
        return status_;
    }
    // The unchecked reads below rely on a whole header being there.
    if (transfer.size() < kPTPContainerHeaderLength)
        return broken("transfer shorter than a container header");
    const std::uint32_t length = readLittleEndianUnchecked<std::uint32_t>(transfer, 0);
    const std::uint16_t type = readLittleEndianUnchecked<std::uint16_t>(transfer, kPTPContainerTypeOffset);
    const std::uint32_t tid = readLittleEndianUnchecked<std::uint32_t>(transfer, kPTPContainerTransactionIDOffset);
    // Also keeps the payload subtraction below from wrapping around.
    if (length < kPTPContainerHeaderLength)
        return broken("container length below the header size");
    if (tid != transactionID_)
        return broken("container of another transaction");

    if (type == static_cast<std::uint16_t>(PTPContainerType::Data)) {
        if (hadData_)
            return broken("second data phase");
        const std::size_t payload = length - kPTPContainerHeaderLength;
        // Tested before the reserve, so that an announced length cannot cause a larger allocation
        // than the limit.
        if (payload > maxDataPhase_)
            return broken("data phase too large");
        hadData_ = true;
        // A transfer of 512 bytes announcing 1012 has a payload of 1000: 500 are stored now and
        // 500 remain. An announced length of 12 is an empty data phase, which is complete at once.
        const std::size_t inThis = std::min<std::size_t>(transfer.size(), length);
        dataIn_.reserve(payload);
        dataIn_.assign(transfer.begin() + kPTPContainerHeaderLength, transfer.begin() + inThis);
        dataRemaining_ = payload - dataIn_.size();
        inData_ = dataRemaining_ > 0;
        if (inThis < transfer.size())
            return followingContainer(transfer.subspan(inThis));
        return status_;
    }
    if (type == static_cast<std::uint16_t>(PTPContainerType::Response)) {
        // A response has to arrive whole in one transfer; only data may be spread over several.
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

UsbContainerReader::Status UsbContainerReader::followingContainer(std::span<const std::uint8_t> rest)
{
    // Only the response may follow a data phase in the same transfer, and
    // only whole: anything else means the container really ran past the
    // length it announced.
    if (rest.size() < kPTPContainerHeaderLength ||
        readLittleEndianUnchecked<std::uint16_t>(rest, 4) != static_cast<std::uint16_t>(PTPContainerType::Response) ||
        readLittleEndianUnchecked<std::uint32_t>(rest, 0) != rest.size())
        return broken("more data than the container announced");
    // The data phase is finished by now, so feed reads rest as a new container. The checks above
    // let only a response through, so this goes one level deep.
    return feed(rest);
}

std::optional<std::vector<std::uint8_t>> usbEventContainer(std::span<const std::uint8_t> transfer)
{
    if (!parsePTPBlock(transfer, PTPContainerType::Event, kPTPMaxEventParameters))
        return std::nullopt;
    // The caller gets the raw container, header included; the parse above serves as a check.
    return std::vector<std::uint8_t>(transfer.begin(), transfer.end());
}

} // namespace lumeport
