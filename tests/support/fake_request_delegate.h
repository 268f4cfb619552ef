#pragma once

#include "camera/ptp_request_delegate.h"
#include "ptp/byte_buffer.h"
#include "ptp/ptp_response_code.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::testing {

// Stands in for the device controller behind a strategy: records every
// command a state sends and lets the test answer each one, in any order,
// with a response code (or none) and a dataset (or none). Commands are
// answered only when the test says so, on the test's thread.
class FakeRequestDelegate final : public PTPRequestDelegate {
public:
    struct Request {
        PTPCommandPtr command;
        std::string name; // the command's class name
        std::uint16_t operationCode = 0;
        std::vector<std::uint32_t> parameters;
        std::optional<ByteBuffer> dataOut;
        PTPRequestCompletion completion;
        bool answered = false;
    };

    void ptpRequest(PTPCommandPtr command, PTPRequestCompletion completion) override;
    void liveFrameArrived(PixelSize pictureSize) override {
        ++liveFramesArrived;
        lastLivePictureWidth = pictureSize.width;
    }

    // How often a new live-view picture was announced, and the last one's width.
    std::atomic<int> liveFramesArrived{0};
    std::atomic<int> lastLivePictureWidth{0};

    const std::deque<Request>& requests() const { return requests_; }
    const Request& request(std::size_t index) const { return requests_.at(index); }
    // The class names of all commands sent so far, in order.
    std::vector<std::string> sentNames() const;
    // The class names of the commands not yet answered, oldest first.
    std::vector<std::string> pendingNames() const;
    std::size_t pendingCount() const;
    // Index of the oldest unanswered request; absent when all are answered.
    std::optional<std::size_t> oldestPending() const;

    // Answers the oldest unanswered request. The completion runs before this
    // returns, and may send further commands.
    void answer(PTPResponseCode code, PTPReceiveDataPtr data = nullptr);
    void answerWithoutResponse(PTPReceiveDataPtr data = nullptr);
    // Answers a given request (which must not have been answered yet).
    void answerRequest(std::size_t index, std::optional<PTPResponseCode> code, PTPReceiveDataPtr data = nullptr);

private:
    // Commands may be sent from two threads at once (a test of concurrent
    // ticks); answering stays on the test's thread.
    mutable std::recursive_mutex mutex_;
    std::deque<Request> requests_;
};

} // namespace lumeport::testing
