#pragma once

#include "ffs_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace lumeport::sim {

// The camera function's answer to a control request: the data stage to
// return (IN), an empty vector (OUT accepted), nothing for a stall.
using FfsRequestAnswer =
    std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t> dataOut)>;

struct FfsSetupOutcome {
    bool stalled = false;
    // The errno of the ep0 call that failed, 0 when it went through.
    int error = 0;
};

// Finishes a SETUP event that FunctionFS passed on (the class requests of
// the still-image interface; the kernel answers the standard ones): reads
// the data stage of an OUT request and hands it over, writes the answer
// of an IN request, acknowledges an OUT request without data, or stalls
// (FunctionFS stalls ep0 on a call against the request's direction). An
// OUT request with data is accepted once its data is read: its stall would
// come too late.
FfsSetupOutcome answerFfsSetup(const FfsFile& ep0, const usb_ctrlrequest& setup, const FfsRequestAnswer& answer);

} // namespace lumeport::sim
