#pragma once

#include "ptp/byte_buffer.h"
#include "ptp/ptp_operation_request.h"
#include "ptp/ptp_receive_data.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumeport {

// One PTP operation the application sends. The PTP client sends any command
// without knowing which one it is: it takes the command container and the
// data-out bytes from it and lets it parse the data-in bytes.
class PTPCommand {
public:
    virtual ~PTPCommand() = default;

    // The command's class name, for log lines ("GetDeviceInfo").
    virtual std::string_view typeName() const = 0;

    // Operation code and parameters; transaction ID 0.
    virtual PTPOperationRequest request() const = 0;

    // The data-out phase; absent for commands without one.
    virtual std::optional<ByteBuffer> optionData() const = 0;

    // The dataset in the data-in phase; nullptr when the command has none or
    // the bytes are rejected.
    virtual PTPReceiveDataPtr parseReceiveData(ByteView data) const = 0;

    // The command container, built afresh from request().
    ByteBuffer command() const { return request().commandBuffer(); }

    // The request's three-line description.
    std::string description() const { return request().description(); }
};

using PTPCommandPtr = std::shared_ptr<const PTPCommand>;

} // namespace lumeport
