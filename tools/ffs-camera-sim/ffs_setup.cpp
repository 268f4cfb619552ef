/*
 * Sorts a control request by type, direction and length, and finishes it with one ep0 call. The
 * direction of that call, with or against the request, decides whether it completes or stalls.
 */
#include "ffs_setup.h"

#include <cerrno>

namespace lumeport::sim {

namespace {

// The outcome of a call that stalls on purpose: FunctionFS reports the
// stall as EL2HLT.
FfsSetupOutcome stalledBy(FfsIo io) { return FfsSetupOutcome{true, io.error == EL2HLT ? 0 : io.error}; }

} // namespace

FfsSetupOutcome answerFfsSetup(const FfsFile& ep0, const usb_ctrlrequest& setup, const FfsRequestAnswer& answer) {
    const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
    const bool classRequest = (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS;
    const std::uint16_t length = le16toh(setup.wLength);
    if (!classRequest) return in ? stalledBy(ep0.read({})) : stalledBy(ep0.write({}));
    if (in) {
        auto reply = answer({});
        if (!reply) return stalledBy(ep0.read({}));
        // The host takes at most wLength bytes: a 20-byte reply to a request for 8 is cut to 8.
        if (reply->size() > length) reply->resize(length);
        return FfsSetupOutcome{false, ep0.write(*reply).error};
    }
    if (length == 0) {
        if (!answer({})) return stalledBy(ep0.write({}));
        return FfsSetupOutcome{false, ep0.read({}).error};
    }
    std::vector<std::uint8_t> data(length);
    const FfsIo io = ep0.read(data);
    if (!io.ok()) return FfsSetupOutcome{false, io.error};
    // The host may send less than it announced, so the function sees only the bytes that came.
    data.resize(io.bytes);
    answer(data);
    return FfsSetupOutcome{};
}

} // namespace lumeport::sim
