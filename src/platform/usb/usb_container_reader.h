#pragma once

#include "platform/camera/ptp_transport.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumeport {

// Reassembles what the camera sends on the bulk-in endpoint during one
// transaction: an optional data container, possibly spread over many
// transfers and followed by a zero-length packet when its length is a
// multiple of the packet size (a camera that leaves it out starts the
// response in the transfer that ends the data), then the response
// container. Each transfer
// is fed as it arrives; the reader says when the transaction is complete
// or why the stream is broken.
class UsbContainerReader {
public:
    enum class Status { NeedMore, Complete, Broken };

    UsbContainerReader(std::uint32_t transactionID, std::size_t maxDataPhase = kPtpMaxDataPhaseSize)
        : transactionID_(transactionID), maxDataPhase_(maxDataPhase)
    {
    }

    Status feed(std::span<const std::uint8_t> transfer);

    Status status() const { return status_; }
    const std::string& failure() const { return failure_; }
    const std::optional<PTPOperationResponse>& response() const { return response_; }
    std::vector<std::uint8_t>& dataIn() { return dataIn_; }

private:
    Status broken(std::string why);
    Status followingContainer(std::span<const std::uint8_t> rest);

    const std::uint32_t transactionID_;
    const std::size_t maxDataPhase_;
    Status status_ = Status::NeedMore;
    std::string failure_;
    bool inData_ = false;
    std::size_t dataRemaining_ = 0;
    bool hadData_ = false;
    std::vector<std::uint8_t> dataIn_;
    std::optional<PTPOperationResponse> response_;
    int zeroLengthPackets_ = 0;
};

// Checks one interrupt transfer and returns the event container in it.
std::optional<std::vector<std::uint8_t>> usbEventContainer(std::span<const std::uint8_t> transfer);

} // namespace lumeport
